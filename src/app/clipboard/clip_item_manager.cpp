#include "clip_item_manager.h"

#include "core_lib.h"
#include "core_lib_errors.h"
#include "data_folder.h"
#include "heap_trim.h"
#include "worker_task.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcHistory, "tallybird.history")

namespace tallybird {

namespace {

constexpr std::chrono::milliseconds kSuppressWindow{1000};

QString currentFailureText()
{
    return failureText(std::current_exception());
}

// Releases a timer from inside its own callback: it is destroyed from the event loop.
void releaseLater(QObject *context, std::unique_ptr<OneShotTimer> timer)
{
    if (!timer)
        return;
    std::shared_ptr<OneShotTimer> done(std::move(timer));
    QMetaObject::invokeMethod(context, [done] {}, Qt::QueuedConnection);
}

// The failure being handled, in the user's words.
QString currentPlainFailureText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return plainFailureText(e);
    } catch (...) {
        return failureText(std::current_exception());
    }
}

QSet<QString> idSet(const std::vector<std::string> &ids)
{
    QSet<QString> out;
    out.reserve(qsizetype(ids.size()));
    for (const std::string &id : ids)
        out.insert(QString::fromStdString(id));
    return out;
}

QString storeNoticeText(qsizetype size, const QString &error)
{
    QString why;
    if (size > ClipItemManager::kMaxStoredBytes)
        why = ClipItemManager::tr("it is larger than 64 MiB");
    // A refusal carries no reason: a disk without room for the entry is the likely one.
    else if (error.contains(QLatin1String("full"), Qt::CaseInsensitive) ||
             (error.isEmpty() && coreDataDiskIsFull(size)))
        why = ClipItemManager::tr("the disk is full");
    else
        why = ClipItemManager::tr("the history could not store it");
    return ClipItemManager::tr(
               "A copy was not saved to the history: %1. The clipboard still holds it.")
        .arg(why);
}

} // namespace

ClipItemManager::ClipItemManager(HistoryCore &core, std::shared_ptr<SystemClipboard> clipboard,
                                 OneShotTimer::Factory timers, QObject *parent)
    : QObject(parent)
    , m_emptyHistoryItem(ClipItem::emptyHistoryPlaceholder())
    , m_noResultItem(ClipItem::noSearchResultsPlaceholder())
    , m_clipboard(std::move(clipboard))
    , m_timers(timers ? std::move(timers) : OneShotTimer::qtFactory())
    , m_core(core)
{
    m_model.setPlaceholder(m_emptyHistoryItem);
    connect(&m_model, &ClipListModel::dataWanted, this, [this](const QString &id) { fetchData(id); });
}

ClipItemManager::~ClipItemManager()
{
    if (m_monitorSubscription)
        m_monitorSubscription->cancel();
    if (m_listSubscription)
        m_listSubscription->cancel();
    if (m_listRestartTimer)
        m_listRestartTimer->cancel();
}

SystemClipboard &ClipItemManager::clipboard()
{
    if (!m_clipboard)
        m_clipboard = createSystemClipboard();
    return *m_clipboard;
}

// ---- monitoring -----------------------------------------------------------------------------

QCoro::Task<void> ClipItemManager::startMonitor()
{
    if (m_monitorSubscription || m_listSubscription)
        co_return;
    m_pendingQuery.reset();
    m_queryInFlight = false;
    setSearchChars({});
    resetLoadedItems();
    if (!m_model.entries().isEmpty())
        m_model.resetEntries({});

    m_retiredItems.clear();
    m_activeQuery.clear();
    m_listRestartDelay = kFirstListRestartDelay;
    if (auto timer = std::exchange(m_listRestartTimer, nullptr))
        timer->cancel();
    m_pendingChanges.clear();
    m_incoming.clear(); // batches of an earlier run still being converted are dropped
    clipboard(); // its reader watches the clipboard before the first change comes
    startListListener();

    QPointer<ClipItemManager> self(this);
    auto monitor = m_core.startClipboardMonitor();
    m_monitorSubscription = monitor.listen(
        [self](std::string notice) {
            if (self)
                self->onClipboardChanged(std::move(notice));
        },
        {},
        [self] {
            if (self)
                self->m_monitorSubscription.reset();
        });
}

QCoro::Task<void> ClipItemManager::stopMonitor(std::function<void()> onDone)
{
    if (auto timer = std::exchange(m_listRestartTimer, nullptr))
        timer->cancel(); // a failed history stream stays stopped
    if (std::optional<PendingDelete> pending = takePendingDelete()) {
        // Quitting ends the undo window: the deletion is sent before the streams stop.
        QPointer<ClipItemManager> self(this);
        co_await sendDelete(pending->item, pending->row, pending->aboveId, pending->belowId);
        if (!self)
            co_return;
    }
    if (!m_monitorSubscription && !m_listSubscription) {
        if (onDone)
            onDone();
        co_return;
    }
    QPointer<ClipItemManager> self(this);
    co_await m_core.stopClipboardMonitor();
    co_await m_core.stopClipboardListListener();
    if (!self)
        co_return;

    if (m_monitorSubscription) {
        // Flush the change notification the core may still hold; its own echo is swallowed.
        try {
            suppressNextClipboardNotification();
            co_await clipboard().writeEmptyText();
        } catch (...) {
            qCWarning(lcHistory).noquote()
                << QStringLiteral("Error flushing clipboard notification: ") + currentFailureText();
        }
        if (!self)
            co_return;
    }

    if (auto s = std::exchange(m_monitorSubscription, std::nullopt))
        s->cancel();
    if (auto s = std::exchange(m_listSubscription, std::nullopt))
        s->cancel();
    m_retiredItems.clear();
    m_pendingQuery.reset();
    m_queryInFlight = false;
    if (onDone)
        onDone();
}

void ClipItemManager::startListListener()
{
    QPointer<ClipItemManager> self(this);
    auto list = m_core.startClipboardListListener();
    m_listSubscription = list.listen(
        [self](ClipboardListBatch batch) {
            if (self)
                self->onClipboardHistoryBatchReceived(std::move(batch));
        },
        [self](std::exception_ptr error) {
            if (self)
                self->onListStreamFailed(failureText(error));
        },
        [self] {
            if (self)
                self->m_listSubscription.reset();
        });
}

void ClipItemManager::onListStreamFailed(const QString &error)
{
    qCWarning(lcHistory).noquote()
        << QStringLiteral("Error in the clipboard history stream, restarting it: ") + error;
    if (auto s = std::exchange(m_listSubscription, std::nullopt))
        s->cancel(); // closes the port; a no-op when the stream ended by itself
    if (m_listRestartTimer)
        return; // a restart is already due
    const auto delay = m_listRestartDelay;
    m_listRestartDelay = std::min(m_listRestartDelay * 2, kMaxListRestartDelay);
    QPointer<ClipItemManager> self(this);
    m_listRestartTimer = m_timers(delay, [self] {
        if (!self)
            return;
        releaseLater(self, std::exchange(self->m_listRestartTimer, nullptr));
        self->restartListListener();
    });
}

void ClipItemManager::restartListListener()
{
    if (m_listSubscription)
        return;
    // The new stream starts with a reset batch that replaces the list shown now.
    startListListener();
    if (m_activeQuery.isEmpty())
        return;
    [](HistoryCore *core, QByteArray query) -> QCoro::Task<void> {
        try {
            // Named, not a temporary in the co_await expression (GCC 12 destroys those twice).
            Bytes bytes(query.begin(), query.end());
            QCoro::Task<void> sent = core->setClipboardListQuery(std::move(bytes));
            co_await sent;
        } catch (...) {
            qCWarning(lcHistory).noquote()
                << QStringLiteral("Error restoring the search after a restart: ") +
                       currentFailureText();
        }
    }(&m_core, m_activeQuery);
}

void ClipItemManager::onStoreSucceeded()
{
    if (!m_storeFailing)
        return;
    qCInfo(lcHistory).noquote() << QStringLiteral(
        "The history stores copies again; %1 before were not saved").arg(m_storeFailures);
    m_storeFailing = false;
    m_storeFailures = 0;
}

void ClipItemManager::onStoreFailed(qsizetype size, const QString &error)
{
    ++m_storeFailures;
    if (m_storeFailing)
        return; // told already: once per run of failures
    m_storeFailing = true;
    // Never the content: its size and the core's answer only.
    const QString why = error.isEmpty()
        ? QStringLiteral("the core refused the entry (%1 bytes)").arg(size)
        : error;
    qCWarning(lcHistory).noquote()
        << QStringLiteral("Error adding current clipboard item to history: ") + why;
    m_storeNotice = storeNoticeText(size, error);
    emit storeNoticeChanged();
}

// ---- capture --------------------------------------------------------------------------------

void ClipItemManager::onClipboardChanged(std::string notice)
{
    if (m_suppressNext) {
        m_suppressNext = false;
        if (auto timer = std::exchange(m_suppressTimer, nullptr))
            timer->cancel();
        return;
    }
    if (m_paused)
        return; // not read now, nor when the pause ends
    m_pendingChanges.push_back(std::move(notice));
    if (!m_capturing)
        runCaptures();
}

QCoro::Task<void> ClipItemManager::runCaptures()
{
    // A stalled owner does not hold the queue up for long: the reader gives up on it as soon
    // as the clipboard changes hands, and each transfer has a deadline.
    m_capturing = true;
    QPointer<ClipItemManager> self(this);
    while (self && !m_pendingChanges.empty()) {
        std::string notice = std::move(m_pendingChanges.front());
        m_pendingChanges.pop_front();
        co_await addCurrentClipItemToHistory(std::move(notice));
    }
    if (self)
        m_capturing = false;
}

QCoro::Task<void> ClipItemManager::addCurrentClipItemToHistory(std::string notice)
{
    QPointer<ClipItemManager> self(this);
    try {
        const std::optional<ClipItem> entry = co_await captureClipboard(std::move(notice));
        if (!self || !entry || m_paused)
            co_return; // paused while it was read: nothing is stored during a pause

        QString sourceClientId;
        if (entry->format() == ClipFormat::fileList) {
            // Other devices fetch these files from this device, so they need its client id.
            try {
                const CloudSyncState state = co_await m_core.getCloudSyncState();
                sourceClientId = QString::fromStdString(state.clientId);
            } catch (...) {
                sourceClientId.clear();
            }
            if (!self)
                co_return;
        }
        const qsizetype size = entry->data().size();
        // Empty id: the core assigns it. A picture's bytes are copied into the record on a
        // worker, so that the UI loop does not stall for the megabytes.
        ClipboardListItem record;
        if (size >= kWorkerCopyBytes) {
            PendingResult<ClipboardListItem> copied =
                onWorker([item = *entry] { return item.toListItem(); });
            record = co_await copied;
            if (!self)
                co_return;
        } else {
            record = entry->toListItem();
        }
        record.sourceClientId = sourceClientId.toStdString();
        bool stored = false;
        try {
            stored = co_await m_core.addClipItemToList(std::move(record));
        } catch (...) {
            const QString error = currentFailureText();
            if (self)
                onStoreFailed(size, error);
            co_return;
        }
        if (!self)
            co_return;
        if (size >= kWorkerCopyBytes)
            trimHeapLater(); // the record's copy was freed on a worker
        if (stored)
            onStoreSucceeded();
        else
            onStoreFailed(size, QString());
    } catch (const ClipboardOwnerChanged &) {
        // Not an error: the clipboard changed again while this change was read, and what was
        // read may belong to the next owner. That owner's change is captured on its own.
        qCInfo(lcHistory) << "Dropped a clipboard change: the clipboard changed while it was read";
    } catch (...) {
        qCWarning(lcHistory).noquote()
            << QStringLiteral("Error adding current clipboard item to history: ") + currentFailureText();
    }
}

QCoro::Task<std::optional<ClipItem>> ClipItemManager::captureClipboard(std::string notice)
{
    // Who made the change is known before anything of it is read: an ignored application's
    // copy is not read at all (and the log says nothing of what it was, nor whose).
    const ClipboardSource source = clipboard().sourceOf(notice);
    if (m_ignored && m_ignored->matches(source.names)) {
        qCInfo(lcHistory) << "Skipped a clipboard change from an ignored application";
        co_return std::nullopt;
    }
    const std::optional<ClipboardContents> contents = co_await clipboard().read(notice);
    if (contents && contents->sensitive) {
        qCInfo(lcHistory) << "Skipped a clipboard change its owner marked as sensitive";
        co_return std::nullopt;
    }
    if (!contents || contents->items.empty())
        co_return std::nullopt;

    QList<QString> fileLines;
    bool filesSynthesized = false;
    bool filesVirtual = false;
    std::optional<ClipItem> firstOther;
    for (const auto &reader : contents->items) {
        const ReaderInfo info = co_await ReaderInfo::fromReader(reader);
        const std::optional<ClipItem> item = co_await ClipItem::fromReaderInfo(info);
        if (!item)
            continue;
        if (item->format() == ClipFormat::fileList) {
            fileLines.append(item->contentAsString());
            filesSynthesized = filesSynthesized || item->isSynthesized();
            filesVirtual = filesVirtual || item->isVirtual();
        } else if (!firstOther) {
            firstOther = item;
        }
    }
    if (!fileLines.isEmpty())
        co_return ClipItem(ClipFormat::fileList, QString(), filesSynthesized, filesVirtual,
                           fileLines.join(QLatin1Char('\n')).toUtf8())
            .withSourceApp(source.application);
    if (firstOther)
        co_return firstOther->withSourceApp(source.application);
    co_return std::nullopt;
}

// ---- batches --------------------------------------------------------------------------------

namespace {

// The records of a batch as entries, in the batch's order; none for a record of an unknown
// format. Safe on any thread: it copies the bytes and touches nothing else.
std::vector<std::optional<ClipItem>> entriesOf(const ClipboardListBatch &batch)
{
    std::vector<std::optional<ClipItem>> entries;
    entries.reserve(batch.items.size());
    for (const ClipboardListItem &record : batch.items)
        entries.push_back(ClipItem::fromListItem(record, false));
    return entries;
}

} // namespace

void ClipItemManager::onClipboardHistoryBatchReceived(ClipboardListBatch batch)
{
    auto incoming = std::make_shared<IncomingBatch>();
    incoming->reset = batch.reset;
    incoming->prepend = batch.prepend;
    incoming->removedIds = idSet(batch.removedIds);
    incoming->pinnedIds = idSet(batch.pinnedIds);
    incoming->unpinnedIds = idSet(batch.unpinnedIds);
    std::size_t bytes = 0;
    for (const ClipboardListItem &record : batch.items)
        bytes += record.data.size();
    m_incoming.push_back(incoming);
    if (bytes < std::size_t(kWorkerCopyBytes)) {
        incoming->entries = entriesOf(batch);
        incoming->ready = true;
        mergeIncomingBatches();
        return;
    }
    // Megabytes (a picture): copied into entries on a worker while the UI loop goes on. Later
    // batches wait in the queue behind this one, so the list takes them in the core's order.
    [](QPointer<ClipItemManager> self, std::shared_ptr<IncomingBatch> incoming,
       ClipboardListBatch batch) -> QCoro::Task<void> {
        PendingResult<std::vector<std::optional<ClipItem>>> converted =
            onWorker([batch = std::move(batch)] { return entriesOf(batch); });
        std::vector<std::optional<ClipItem>> entries = co_await converted;
        if (!self)
            co_return;
        incoming->entries = std::move(entries);
        incoming->ready = true;
        self->mergeIncomingBatches();
        trimHeapLater(); // the message's megabytes were freed on the worker
    }(QPointer<ClipItemManager>(this), incoming, std::move(batch));
}

void ClipItemManager::mergeIncomingBatches()
{
    while (!m_incoming.empty() && m_incoming.front()->ready) {
        const std::shared_ptr<IncomingBatch> next = m_incoming.front();
        m_incoming.pop_front();
        mergeBatch(*next);
    }
}

void ClipItemManager::mergeBatch(const IncomingBatch &batch)
{
    m_listRestartDelay = kFirstListRestartDelay; // the stream works
    bool changedAny = false;
    if (batch.reset) {
        changedAny = !m_model.entries().isEmpty();
        // Kept aside: the batches of this reset may refer to these entries by id.
        m_retiredItems.clear();
        for (const ClipItem &item : m_model.entries())
            m_retiredItems.insert(item.id(), item);
        resetLoadedItems();
    }
    const bool searched = !m_searchChars.isEmpty();
    bool broken = false;
    QList<ClipItem> added;
    const auto n = qsizetype(batch.entries.size());
    added.reserve(n);
    for (qsizetype k = 0; k < n; ++k) {
        // A prepend batch is walked backwards, as if each entry went on top in turn: of two
        // records with one id the later one is kept, and the batch's order stays at the top.
        const std::optional<ClipItem> &record =
            batch.entries[std::size_t(batch.prepend ? n - 1 - k : k)];
        // An entry whose deletion is pending stays out of the list, whatever the core sends.
        if (!record || m_loadedIds.contains(record->id())
            || (m_pendingDelete && m_pendingDelete->item.id() == record->id()))
            continue;
        QByteArray data = record->data();
        if (data.isEmpty()) {
            // An entry this side holds already: only its place and origin were sent.
            const auto held = m_retiredItems.constFind(record->id());
            if (held == m_retiredItems.cend()) {
                broken = true; // out of step with the core: start over
                break;
            }
            data = held->data();
        }
        // The same bytes (shared, not copied), marked for highlighting while a search is on.
        ClipItem item = record->withData(std::move(data)).withSearched(searched);
        m_loadedIds.insert(item.id());
        added.append(std::move(item));
    }
    if (batch.prepend)
        std::reverse(added.begin(), added.end());
    changedAny = changedAny || !added.isEmpty();

    // The model learns exactly what the batch says: a reset, rows on top, or rows at the end.
    if (batch.reset)
        m_model.resetEntries(std::move(added));
    else if (batch.prepend)
        m_model.prependEntries(std::move(added));
    else
        m_model.appendEntries(std::move(added));
    // Removals and pin changes come after the batch's entries.
    const bool changedEntries = applyEntryChanges(batch);
    changedAny = changedAny || changedEntries;

    if (changedAny || batch.reset)
        emit historyChanged();
    if (broken)
        onListStreamFailed(QStringLiteral("a batch refers to an entry that is not loaded"));
}

bool ClipItemManager::applyEntryChanges(const IncomingBatch &batch)
{
    bool changed = false;
    if (!batch.removedIds.isEmpty()) {
        // Gone from the core already (deleted on another device, cleared, aged out): nothing
        // is left to send or to undo.
        if (m_pendingDelete && batch.removedIds.contains(m_pendingDelete->item.id())) {
            takePendingDelete();
            emit pendingDeleteChanged();
        }
        changed = m_model.removeEntries(batch.removedIds) > 0;
        for (const QString &id : batch.removedIds) {
            m_loadedIds.remove(id);
            m_retiredItems.remove(id);
        }
    }
    if (m_pendingDelete) {
        const QString &id = m_pendingDelete->item.id();
        if (batch.pinnedIds.contains(id) || batch.unpinnedIds.contains(id))
            m_pendingDelete->item = m_pendingDelete->item.withPinned(batch.pinnedIds.contains(id));
    }
    const int pinned = m_model.setPinned(batch.pinnedIds, true);
    const int unpinned = m_model.setPinned(batch.unpinnedIds, false);
    return changed || pinned > 0 || unpinned > 0;
}

void ClipItemManager::resetLoadedItems()
{
    m_loadedIds.clear();
    m_visibleCountSent = -1;
    m_loadedCountAtReport = -1;
}

QCoro::Task<void> ClipItemManager::fetchData(QString id)
{
    QPointer<ClipItemManager> self(this);
    Bytes bytes;
    try {
        Bytes answer = co_await m_core.getClipItemData(id.toStdString());
        bytes = std::move(answer);
    } catch (...) {
        qCWarning(lcHistory).noquote()
            << QStringLiteral("Error reading an entry's data: ") + currentFailureText();
    }
    if (!self)
        co_return;
    m_model.restoreData(id, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                       qsizetype(bytes.size())));
}

QCoro::Task<std::optional<ClipItem>> ClipItemManager::entryWithData(int row)
{
    const QList<ClipItem> &rows = items();
    if (row < 0 || row >= rows.size())
        co_return std::nullopt;
    const ClipItem entry = rows[row];
    if (!entry.data().isEmpty() || m_model.showsPlaceholder())
        co_return entry;
    Bytes answer = co_await m_core.getClipItemData(entry.id().toStdString());
    if (answer.empty())
        throw GenericException(QStringLiteral("the entry is no longer stored"));
    co_return entry.withData(QByteArray(reinterpret_cast<const char *>(answer.data()),
                                        qsizetype(answer.size())));
}

// ---- search and windowing -------------------------------------------------------------------

void ClipItemManager::setSearchChars(const QByteArray &query)
{
    m_searchChars.clear();
    const QString text = QString::fromUtf8(query);
    for (char32_t cp : text.toUcs4())
        m_searchChars.insert(cp);
    m_model.setPlaceholder(m_searchChars.isEmpty() ? m_emptyHistoryItem : m_noResultItem);
}

QCoro::Task<void> ClipItemManager::search(QByteArray query)
{
    setSearchChars(query);
    m_pendingQuery = query;
    if (m_queryInFlight || !m_listSubscription)
        co_return; // a running loop picks the stored query up
    m_queryInFlight = true;
    QPointer<ClipItemManager> self(this);
    try {
        while (self && m_pendingQuery) {
            const QByteArray next = *std::exchange(m_pendingQuery, std::nullopt);
            m_activeQuery = next;
            co_await m_core.setClipboardListQuery(Bytes(next.begin(), next.end()));
        }
    } catch (...) {
        if (self)
            m_queryInFlight = false;
        throw;
    }
    if (self)
        m_queryInFlight = false;
}

void ClipItemManager::clearSearchResults()
{
    if (m_searchChars.isEmpty())
        return;
    [](ClipItemManager *m) -> QCoro::Task<void> {
        try {
            co_await m->search(QByteArray());
        } catch (...) {
            qCWarning(lcHistory).noquote()
                << QStringLiteral("Error clearing search results: ") + currentFailureText();
        }
    }(this);
}

QCoro::Task<void> ClipItemManager::updateVisibleRange(int firstVisibleIndex, int lastVisibleIndex)
{
    if (!m_listSubscription || m_queryInFlight)
        co_return;
    const int loaded = int(m_model.entries().size());
    if (firstVisibleIndex >= 0 && lastVisibleIndex >= firstVisibleIndex) {
        const int count = lastVisibleIndex + 1;
        if (m_visibleCountSent == -1 && firstVisibleIndex == 0) {
            m_visibleCountSent = count;
            m_loadedCountAtReport = loaded;
            co_return;
        }
        if (m_visibleCountSent == count && m_loadedCountAtReport == loaded)
            co_return;
        m_visibleCountSent = count;
        m_loadedCountAtReport = loaded;
        co_await m_core.updateClipboardListVisibleRange(std::uint32_t(count));
        co_return;
    }
    if (m_visibleCountSent == 0) {
        m_loadedCountAtReport = loaded;
        co_return;
    }
    const int previous = std::exchange(m_visibleCountSent, 0);
    m_loadedCountAtReport = loaded;
    if (previous != -1)
        co_await m_core.updateClipboardListVisibleRange(0);
}

// ---- marks ----------------------------------------------------------------------------------

void ClipItemManager::suppressNextClipboardNotification()
{
    m_suppressNext = true;
    if (auto old = std::exchange(m_suppressTimer, nullptr))
        old->cancel();
    QPointer<ClipItemManager> self(this);
    m_suppressTimer = m_timers(kSuppressWindow, [self] {
        if (!self)
            return;
        self->m_suppressNext = false;
        // The timer is inside its own callback: release it from the event loop.
        releaseLater(self, std::exchange(self->m_suppressTimer, nullptr));
    });
}

void ClipItemManager::pauseRecording(std::optional<std::chrono::milliseconds> duration)
{
    if (auto old = std::exchange(m_pauseTimer, nullptr))
        old->cancel();
    m_paused = true;
    m_pendingChanges.clear(); // not read yet: their contents may already be the next copy's
    m_pausedUntil = QDateTime();
    if (duration) {
        m_pausedUntil = QDateTime::currentDateTime().addMSecs(duration->count());
        QPointer<ClipItemManager> self(this);
        m_pauseTimer = m_timers(*duration, [self] {
            if (!self)
                return;
            releaseLater(self, std::exchange(self->m_pauseTimer, nullptr));
            self->resumeRecording();
        });
    }
    qCInfo(lcHistory) << "Recording paused";
    emit pauseChanged();
}

void ClipItemManager::resumeRecording()
{
    if (!m_paused)
        return;
    if (auto timer = std::exchange(m_pauseTimer, nullptr))
        timer->cancel();
    m_paused = false;
    m_pausedUntil = QDateTime();
    qCInfo(lcHistory) << "Recording resumed";
    emit pauseChanged();
}

// ---- managing the history ------------------------------------------------------------------

bool ClipItemManager::deleteItem(const QString &id)
{
    if (id.isEmpty() || m_model.rowOf(id) < 0)
        return false;
    commitPendingDelete(); // one deletion can be undone at a time
    const int row = m_model.rowOf(id);
    const QList<ClipItem> &entries = m_model.entries();
    const ClipItem item = entries[row];
    const QString above = row > 0 ? entries[row - 1].id() : QString();
    const QString below = row + 1 < entries.size() ? entries[row + 1].id() : QString();
    QPointer<ClipItemManager> self(this);
    std::unique_ptr<OneShotTimer> timer = m_timers(kUndoWindow, [self] {
        if (self)
            self->commitPendingDelete();
    });
    m_pendingDelete.emplace(PendingDelete{item, row, above, below, std::move(timer)});
    m_model.removeEntries({id});
    m_loadedIds.remove(id);
    emit historyChanged();
    emit pendingDeleteChanged();
    return true;
}

std::optional<ClipItemManager::PendingDelete> ClipItemManager::takePendingDelete()
{
    if (!m_pendingDelete)
        return std::nullopt;
    std::optional<PendingDelete> pending = std::move(m_pendingDelete);
    m_pendingDelete.reset();
    if (pending->timer) {
        pending->timer->cancel();
        // This may run inside the timer's own callback: it is destroyed from the event loop.
        releaseLater(this, std::move(pending->timer));
    }
    return pending;
}

bool ClipItemManager::undoDelete()
{
    std::optional<PendingDelete> pending = takePendingDelete();
    if (!pending)
        return false;
    restoreEntry(pending->item, pending->row, pending->aboveId, pending->belowId);
    emit pendingDeleteChanged();
    return true;
}

void ClipItemManager::commitPendingDelete()
{
    std::optional<PendingDelete> pending = takePendingDelete();
    if (!pending)
        return;
    sendDelete(pending->item, pending->row, pending->aboveId, pending->belowId);
    emit pendingDeleteChanged();
}

QString ClipItemManager::pendingDeleteId() const
{
    return m_pendingDelete ? m_pendingDelete->item.id() : QString();
}

QCoro::Task<void> ClipItemManager::sendDelete(ClipItem item, int row, QString aboveId,
                                              QString belowId)
{
    QPointer<ClipItemManager> self(this);
    std::vector<std::string> ids{item.id().toStdString()};
    try {
        co_await m_core.deleteClipItems(std::move(ids));
    } catch (...) {
        const QString error = currentPlainFailureText();
        qCWarning(lcHistory).noquote()
            << QStringLiteral("Error deleting an entry: ") + currentFailureText();
        if (!self)
            co_return;
        // The core still holds the entry: the list shows it again.
        restoreEntry(item, row, aboveId, belowId);
        emit actionFailed(tr("The entry could not be deleted: %1").arg(error));
    }
}

void ClipItemManager::restoreEntry(const ClipItem &item, int row, const QString &aboveId,
                                   const QString &belowId)
{
    if (m_loadedIds.contains(item.id()))
        return;
    int at = belowId.isEmpty() ? -1 : m_model.rowOf(belowId);
    if (at < 0 && !aboveId.isEmpty()) {
        at = m_model.rowOf(aboveId);
        if (at >= 0)
            ++at;
    }
    if (at < 0)
        at = aboveId.isEmpty() ? 0 : std::min(row, int(m_model.entries().size()));
    m_model.insertEntry(at, item.withSearched(!m_searchChars.isEmpty()));
    m_loadedIds.insert(item.id());
    emit historyChanged();
}

QCoro::Task<void> ClipItemManager::setPinned(QString id, bool pinned)
{
    QPointer<ClipItemManager> self(this);
    try {
        if (!co_await m_core.setClipItemPinned(id.toStdString(), pinned))
            qCInfo(lcHistory) << "A pin change named an entry that is no longer stored";
    } catch (...) {
        const QString error = currentPlainFailureText();
        qCWarning(lcHistory).noquote()
            << QStringLiteral("Error changing an entry's pin: ") + currentFailureText();
        if (self)
            emit actionFailed(pinned ? tr("The entry could not be pinned: %1").arg(error)
                                     : tr("The entry could not be unpinned: %1").arg(error));
    }
}

QCoro::Task<void> ClipItemManager::clearHistory()
{
    commitPendingDelete(); // a pending deletion of a pinned entry still counts
    QPointer<ClipItemManager> self(this);
    try {
        const std::uint32_t removed = co_await m_core.clearClipHistory();
        qCInfo(lcHistory) << "Cleared the history:" << removed << "entries removed";
    } catch (...) {
        const QString error = currentPlainFailureText();
        qCWarning(lcHistory).noquote()
            << QStringLiteral("Error clearing the history: ") + currentFailureText();
        if (self)
            emit actionFailed(tr("The history could not be cleared: %1").arg(error));
    }
}

void ClipItemManager::beginRemoteCopy(const QString &id)
{
    if (m_model.isRemoteCopying(id))
        return;
    m_model.setRemoteCopying(id, true);
    emit remoteCopyChanged(id, true);
}

void ClipItemManager::endRemoteCopy(const QString &id)
{
    if (!m_model.isRemoteCopying(id))
        return;
    m_model.setRemoteCopying(id, false);
    emit remoteCopyChanged(id, false);
}

} // namespace tallybird

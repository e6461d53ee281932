#include "clip_list_widget.h"

#include "clip_image_cache.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "clip_notice_bar.h"
#include "clip_pinned_notice.h"
#include "clip_search_bar.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "keyboard_state_filter.h"
#include "logical_key.h"
#include "path_kind_probe.h"
#include "pending_result.h"
#include "theme.h"
#include "window_visibility.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tallybird {

namespace {

enum Action {
    nextPage,
    previousPage,
    nextItem,
    previousItem,
    search,
    activateFocused,
    firstItem,
    lastItem,
    deleteFocused,
    pinFocused,
    previewFocused,
    menuFocused,
};

// Shared by all lists; while it is empty, runDelay uses real timers.
ClipListWidget::Delay s_delay;

// With the real timer, `done` is dropped if `context` dies first. A replacement delay never sees
// `context`, so callers still guard what they touch.
void runDelay(QObject *context, std::chrono::milliseconds interval, std::function<void()> done)
{
    if (s_delay)
        s_delay(interval, std::move(done));
    else
        QTimer::singleShot(interval, context, std::move(done));
}

} // namespace

void ClipListWidget::setDelayForTesting(Delay delay)
{
    s_delay = std::move(delay);
}

ClipListWidget::ClipListWidget(ClipItemManager &manager, ClipboardShortcutManager *shortcuts,
                               CloudSyncManager *cloud, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_shortcuts(shortcuts), m_cloud(cloud),
      m_images(std::make_unique<ClipImageCache>())
{
    setObjectName(QStringLiteral("clipListWidget"));
    // The key table reads which keys are held from the keyboard state; make sure it is fed.
    KeyboardStateFilter::install();
    m_paths = new PathKindProbe(this);
    m_view = new ClipListView(m_manager.model(), *m_images, this);
    m_view->installEventFilter(this);
    connect(m_view, &ClipListView::visibleRangeChanged, this, [this](int first, int last) {
        detachListTask(m_manager.updateVisibleRange(first, last), "Visible range report");
    });
    connect(m_view, &ClipListView::itemTapped, this, &ClipListWidget::itemActivated);
    connect(m_view, &ClipListView::contextMenuRequested, this, &ClipListWidget::openRowMenu);

    m_pinned = new QWidget(this);
    auto *pinnedLayout = new QVBoxLayout(m_pinned);
    pinnedLayout->setContentsMargins(0, 0, 0, 8);
    pinnedLayout->setSpacing(8);
    m_pinned->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pinned);
    layout->addWidget(m_view, 1);

    // Rows come from the manager's model; its notifications only tell whether the query's
    // characters (which rows highlight) changed.
    connect(&m_manager, &ClipItemManager::historyChanged, this, &ClipListWidget::refreshRowContext);
    connect(&m_manager, &ClipItemManager::storeNoticeChanged, this,
            &ClipListWidget::showStoreNotice);
    connect(&m_manager, &ClipItemManager::pendingDeleteChanged, this,
            &ClipListWidget::onPendingDeleteChanged);
    connect(&m_manager, &ClipItemManager::actionFailed, this, &ClipListWidget::tell);
    if (m_shortcuts)
        connect(m_shortcuts, &ClipboardShortcutManager::bindingsChanged, this,
                &ClipListWidget::buildClipShortcuts);
    // Whether a row's source device is reachable follows the device list and this device's id.
    if (m_cloud) {
        connect(m_cloud, &CloudSyncManager::knownClientsChanged, m_view, &ClipListView::rebuildRows);
        connect(m_cloud, &CloudSyncManager::stateChanged, m_view, &ClipListView::rebuildRows);
    }
    connect(&Theme::instance(), &Theme::schemeChanged, this, [this] {
        m_rowSearchChars.reset();
        refreshRowContext();
    });
    connect(m_paths, &PathKindProbe::changed, m_view, &ClipListView::rebuildRows);
    buildClipShortcuts();
    refreshRowContext();
}

ClipListWidget::~ClipListWidget()
{
    if (m_searchBar)
        delete m_searchBar.data();
}

void ClipListWidget::refreshRowContext()
{
    // The manager's signal also arrives when the query is unchanged, and setting a context
    // rebuilds the rows. The empty optional differs even from an empty set, so the first call
    // always goes through.
    if (m_rowSearchChars && *m_rowSearchChars == m_manager.searchChars())
        return;
    m_rowSearchChars = m_manager.searchChars();
    ClipItemRowContext context;
    context.scheme = Theme::instance().scheme();
    context.searchChars = m_manager.searchChars();
    context.isRemoteCopying = [this](const QString &id) { return m_manager.isRemoteCopying(id); };
    context.isSourceUnavailable = [this](const QString &source) {
        return m_cloud && m_cloud->isRemoteClipboardSourceUnavailable(source);
    };
    context.isDirectory = [this](const QString &path) { return m_paths->isDirectory(path); };
    m_view->setRowContext(std::move(context));
}

void ClipListWidget::buildClipShortcuts()
{
    m_selectionKeys.clear();
    for (int v = 0; v < ClipListView::kMaxLabels; ++v) {
        const int qtKey = v < 10 ? Qt::Key_0 + v : Qt::Key_A + (v - 10);
        m_selectionKeys.push_back(FixLogicalKeySet{LogicalKey::fromQtKey(qtKey).id()});
    }
    auto binding = [this](ClipboardShortcutAction a) {
        return m_shortcuts ? m_shortcuts->bindingFor(a) : ClipboardShortcutManager::defaultFor(a);
    };
    const qint64 tab = LogicalKey::fromQtKey(Qt::Key_Tab).id();
    const qint64 backtab = LogicalKey::fromQtKey(Qt::Key_Backtab).id();
    m_activators.clear();
    m_activators.push_back({binding(ClipboardShortcutAction::nextPage).toActivator(), nextPage});
    m_activators.push_back({binding(ClipboardShortcutAction::previousPage).toActivator(), previousPage});
    m_activators.push_back({SingleKeyActivator(tab, false, false, false, false), nextItem});
    m_activators.push_back({SingleKeyActivator(tab, false, true, false, false), previousItem});
    // Shift+Tab arrives as Backtab on most platforms.
    m_activators.push_back({SingleKeyActivator(backtab, false, true, false, false), previousItem});
    // A key without modifiers.
    auto plain = [](Qt::Key k) {
        return SingleKeyActivator(LogicalKey::fromQtKey(k).id(), false, false, false, false);
    };
    m_activators.push_back({plain(Qt::Key_Down), nextItem});
    m_activators.push_back({plain(Qt::Key_Up), previousItem});
    m_activators.push_back({binding(ClipboardShortcutAction::search).toActivator(), search});
    m_activators.push_back({binding(ClipboardShortcutAction::deleteEntry).toActivator(), deleteFocused});
    m_activators.push_back({binding(ClipboardShortcutAction::togglePin).toActivator(), pinFocused});
    m_activators.push_back({binding(ClipboardShortcutAction::preview).toActivator(), previewFocused});
    // Fixed keys, after every configurable one so that none of them shadows a binding.
    m_activators.push_back({plain(Qt::Key_Return), activateFocused});
    m_activators.push_back({plain(Qt::Key_Enter), activateFocused}); // keypad Enter
    m_activators.push_back({plain(Qt::Key_PageDown), nextPage});
    m_activators.push_back({plain(Qt::Key_PageUp), previousPage});
    m_activators.push_back({plain(Qt::Key_Home), firstItem});
    m_activators.push_back({plain(Qt::Key_End), lastItem});
    m_activators.push_back({plain(Qt::Key_Menu), menuFocused});
    m_activators.push_back({SingleKeyActivator(LogicalKey::fromQtKey(Qt::Key_F10).id(), false,
                                               true, false, false),
                            menuFocused});
}

bool ClipListWidget::handleKey(QKeyEvent *event)
{
    for (int v = 0; v < int(m_selectionKeys.size()); ++v) {
        if (m_selectionKeys[size_t(v)].accepts(*event)) {
            detachListTask(copyVisualIndex(v), "Selection key");
            return true;
        }
    }
    for (const auto &[activator, action] : m_activators) {
        if (!activator.accepts(*event))
            continue;
        switch (action) {
        case nextPage: detachListTask(m_view->scrollToNextPage(), "Next page"); break;
        case previousPage: detachListTask(m_view->scrollToPreviousPage(), "Previous page"); break;
        case nextItem: detachListTask(m_view->scrollToNextItem(), "Next item"); break;
        case previousItem: detachListTask(m_view->scrollToPreviousItem(), "Previous item"); break;
        case search: showSearchBar(); break;
        case activateFocused:
            // Like a selection key, a held Enter acts once: its auto-repeats are swallowed.
            if (const int focused = m_view->focusedIndex(); focused >= 0 && !event->isAutoRepeat())
                detachListTask(copyItemIndex(focused), "Enter");
            break;
        case firstItem: detachListTask(m_view->scrollToFirstItem(), "First item"); break;
        case lastItem: detachListTask(m_view->scrollToLastItem(), "Last item"); break;
        case deleteFocused:
        case pinFocused:
        case previewFocused:
        case menuFocused: {
            // Once per press: a held key does not run through the list.
            const int focused = m_view->focusedIndex();
            const std::optional<ClipItem> entry = entryAt(focused);
            if (!entry || event->isAutoRepeat())
                break;
            if (action == deleteFocused)
                m_manager.deleteItem(entry->id());
            else if (action == pinFocused)
                detachListTask(m_manager.setPinned(entry->id(), !entry->pinned()), "Pin");
            else if (action == previewFocused)
                emit previewRequested(*entry);
            else
                openRowMenu(focused, m_view->menuPointFor(focused));
            break;
        }
        }
        return true;
    }
    return false;
}

QCoro::Task<void> ClipListWidget::copyVisualIndex(int visualIndex)
{
    const QList<int> visible = m_view->visibleIndices();
    if (visualIndex >= std::min<int>(int(visible.size()), ClipListView::kMaxLabels))
        co_return;
    co_await copyItemIndex(visible[visualIndex]);
}

QCoro::Task<void> ClipListWidget::copyItemIndex(int itemIndex)
{
    // `itemIndex` is activated even if the list changes meanwhile.
    QPointer<ClipListWidget> guard(this);
    co_await m_view->focusItemIndex(itemIndex);
    if (!guard)
        co_return;
    PendingResult<bool> waited;
    runDelay(this, kActivateDelay, [waited] { waited.complete(true); });
    co_await waited;
    if (guard)
        emit itemActivated(itemIndex);
}

bool ClipListWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps a matched press from the view; an unmatched one goes on to it as usual.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        if (handleKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ClipListWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_deferredNotice.isEmpty())
        showNotice(std::exchange(m_deferredNotice, QString()), kStoreNoticeDuration);
    showStoreNotice();
}

void ClipListWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nobody can undo in a hidden list: the deletion is sent now.
    m_manager.commitPendingDelete();
    if (m_rowMenu)
        m_rowMenu->close();
}

std::optional<ClipItem> ClipListWidget::entryAt(int itemIndex) const
{
    if (m_manager.model().showsPlaceholder())
        return std::nullopt;
    const ClipItem *entry = m_manager.model().itemAt(itemIndex);
    if (!entry)
        return std::nullopt;
    return *entry;
}

void ClipListWidget::onPendingDeleteChanged()
{
    if (!m_manager.pendingDeleteId().isEmpty()) {
        ensureNoticeBar().showNotice(tr("Deleted."), ClipItemManager::kUndoWindow, tr("Undo"),
                               [this] { m_manager.undoDelete(); });
        m_undoShown = true;
        return;
    }
    // Sent or undone: the offer goes (unless another notice has taken its place).
    if (std::exchange(m_undoShown, false))
        ensureNoticeBar().hideNotice();
}

void ClipListWidget::tell(const QString &text)
{
    if (isVisible())
        showNotice(text, kStoreNoticeDuration);
    else
        m_deferredNotice = text;
}

QMenu *ClipListWidget::rowMenu() const
{
    return m_rowMenu.data();
}

void ClipListWidget::openRowMenu(int itemIndex, const QPoint &globalPos)
{
    const std::optional<ClipItem> found = entryAt(itemIndex);
    if (!found || !m_view->rowAt(itemIndex).focusable())
        return;
    const ClipItem entry = *found;
    if (m_rowMenu)
        m_rowMenu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("clipRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_rowMenu = menu;
    auto binding = [this](ClipboardShortcutAction a) {
        return (m_shortcuts ? m_shortcuts->bindingFor(a) : ClipboardShortcutManager::defaultFor(a))
            .formatLabel();
    };
    // Each entry acts on the row that holds the entry when it is chosen (rows may have come
    // and gone while the menu was open); an entry gone by then is left alone.
    const QString id = entry.id();
    auto add = [&](const QString &name, const QString &text, const QString &keys,
                   std::function<void(int row)> act) {
        QAction *action = menu->addAction(keys.isEmpty() ? text : text + u'	' + keys);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, id, act] {
            const int row = m_manager.model().rowOf(id);
            if (row >= 0)
                act(row);
        });
    };
    add(QStringLiteral("rowMenuPaste"), tr("Paste"), tr("Enter"),
        [this](int row) { emit itemActivated(row); });
    add(QStringLiteral("rowMenuPreview"), tr("Preview"), binding(ClipboardShortcutAction::preview),
        [this, entry](int) { emit previewRequested(entry); });
    add(QStringLiteral("rowMenuPin"), entry.pinned() ? tr("Unpin") : tr("Pin"),
        binding(ClipboardShortcutAction::togglePin), [this, id, pinned = entry.pinned()](int) {
            detachListTask(m_manager.setPinned(id, !pinned), "Pin");
        });
    add(QStringLiteral("rowMenuDelete"), tr("Delete"), binding(ClipboardShortcutAction::deleteEntry),
        [this, id](int) { m_manager.deleteItem(id); });
    if (!entry.sourceApp().isEmpty()) {
        menu->addSeparator();
        add(QStringLiteral("rowMenuIgnore"), tr("Ignore this application (%1)").arg(entry.sourceApp()),
            QString(), [this, app = entry.sourceApp()](int) { emit ignoreApplicationRequested(app); });
    }
    menu->popup(globalPos);
}

void ClipListWidget::showStoreNotice()
{
    // While the list is hidden the note is left with the manager, and showEvent tries again. Qt
    // already counts the widget as visible when showEvent runs, so that call passes.
    if (!isVisible() || m_manager.storeNotice().isEmpty())
        return;
    showNotice(m_manager.takeStoreNotice(), kStoreNoticeDuration);
}

ClipSearchBar &ClipListWidget::ensureSearchBar()
{
    if (!m_searchBar) {
        m_searchBar = new ClipSearchBar(window());
        connect(m_searchBar, &ClipSearchBar::valueChanged, this, &ClipListWidget::sendQuery);
        ClipSearchField *field = m_searchBar->field();
        connect(field, &ClipSearchField::exitRequested, this, [this] {
            m_searchBar->field()->clear(); // sends the empty query
            hideSearchBar();
        });
        connect(field, &ClipSearchField::completeRequested, this, &ClipListWidget::onSearchComplete);
        connect(field, &ClipSearchField::focusLost, this, [this] {
            if (m_searchBar && !m_searchBar->field()->hasFocus())
                onSearchComplete();
        });
    }
    return *m_searchBar;
}

void ClipListWidget::sendQuery(const QString &text)
{
    detachListTask(m_manager.search(text.toUtf8()), "Search");
}

bool ClipListWidget::searchVisible() const
{
    return m_view->searchActive();
}

void ClipListWidget::showSearchBar()
{
    ClipSearchBar &bar = ensureSearchBar();
    m_view->beginSearch(bar.field());
    bar.field()->clear(); // an opening never continues an earlier query
    bar.showOverWindow();
    bar.field()->setFocus(Qt::ShortcutFocusReason);
}

void ClipListWidget::hideSearchBar()
{
    if (!m_view->searchActive())
        return;
    m_view->endSearch();
    if (m_searchBar) {
        m_searchBar->field()->clearFocus();
        m_searchBar->hide();
    }
}

void ClipListWidget::onSearchComplete()
{
    if (m_view->searchActive())
        hideSearchBar();
}

QList<ClipPinnedNotice *> ClipListWidget::pinnedNotices() const
{
    return m_pinned->findChildren<ClipPinnedNotice *>(Qt::FindDirectChildrenOnly);
}

void ClipListWidget::showPinnedNotice(const QString &key, const QString &text)
{
    for (ClipPinnedNotice *notice : pinnedNotices()) {
        if (notice->key() == key) {
            notice->setText(text);
            return;
        }
    }
    auto *notice = new ClipPinnedNotice(key, text, m_pinned);
    connect(notice, &ClipPinnedNotice::dismissed, this, &ClipListWidget::removePinnedNotice);
    m_pinned->layout()->addWidget(notice);
    m_pinned->show();
}

void ClipListWidget::removePinnedNotice(const QString &key)
{
    for (ClipPinnedNotice *notice : pinnedNotices()) {
        if (notice->key() != key)
            continue;
        m_pinned->layout()->removeWidget(notice);
        notice->setParent(nullptr); // out of pinnedNotices() at once
        notice->deleteLater();
    }
    if (pinnedNotices().isEmpty())
        m_pinned->hide();
}

ClipNoticeBar &ClipListWidget::ensureNoticeBar()
{
    if (!m_notice) {
        m_notice = new ClipNoticeBar(window(), [this](std::chrono::milliseconds interval,
                                                      std::function<void()> done) {
            runDelay(this, interval, std::move(done));
        });
    }
    return *m_notice;
}

void ClipListWidget::showNotice(const QString &text, std::chrono::milliseconds duration)
{
    m_undoShown = false;
    ensureNoticeBar().showNotice(text, duration);
}

ClipListWidget *buildClipListWidget(ClipItemManager &manager, ClipboardShortcutManager *shortcuts,
                                    CloudSyncManager *cloud, QWidget *parent)
{
    auto *widget = new ClipListWidget(manager, shortcuts, cloud, parent);
    // Decoded pictures go when the window is hidden; they are decoded again on the next show.
    QPointer<ClipListWidget> guard(widget);
    addImageCacheReleaser([guard] {
        if (guard)
            guard->imageCache().release();
    });
    return widget;
}

} // namespace tallybird

#pragma once

// The app's view of the clipboard history. It captures a clipboard change when the core
// reports one and hands the entry to the core (never into its own list); it keeps the loaded
// part of the history, newest first, from the core's batches; it forwards the search query and
// the visible part of the list to the core; it swallows the echo of the app's own clipboard
// writes and marks entries whose files are being fetched from another device.
//
// The loaded list lives in model(), a ClipListModel the batches drive directly: a prepend
// batch inserts rows at the top, an append batch at the end, a reset batch resets it. The
// list view shows that model as it is.
//
// Recording can be paused, for a while or until resumed. While paused, a change notice is
// dropped as it arrives: the clipboard is not read for it, and nothing is stored for it later
// either (resuming reads nothing). Notices queued and not yet read when the pause starts are
// dropped too, and a capture already reading is not stored. The pause lives in memory only:
// a restart records again.
//
// Managing the history: deleteItem takes an entry out of the list at once and keeps its
// deletion pending for kUndoWindow, during which undoDelete puts it back where it was; the
// core's delete is sent when that window ends, when another deletion starts, when
// commitPendingDelete is called (the window hides) or when the monitor stops. A pending entry
// that a batch sends again stays out of the list. setPinned and clearHistory go straight to
// the core; their effect reaches the list through the batches (removedIds, pinnedIds,
// unpinnedIds). A failed call is told through actionFailed and changes nothing here.
// A change from an application on the ignore list (setIgnoredApplications) is dropped before
// anything of it is read; every other captured entry carries the application it came from,
// when the platform can tell.
//
// A copy the core refuses or cannot store is reported once per run of failures: one log line
// (never the content) and a notice the list window shows; the clipboard is not touched. A
// history stream that ends with an error is reported and started again after a pause that
// grows while it keeps failing.
//
// Everything runs on the UI thread's event loop; interleaving happens only at co_await.

#include "clip_item.h"
#include "clip_list_model.h"
#include "core_lib_stream.h"
#include "history_core.h"
#include "ignored_applications.h"
#include "one_shot_timer.h"
#include "system_clipboard.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallybird {

class ClipItemManager : public QObject
{
    Q_OBJECT
public:
    // `core`: the history's core calls; it must outlive the manager. `clipboard`: the
    // platform's clipboard when null. `timers`: QTimer-based when empty.
    explicit ClipItemManager(HistoryCore &core,
                             std::shared_ptr<SystemClipboard> clipboard = nullptr,
                             OneShotTimer::Factory timers = {}, QObject *parent = nullptr);
    ~ClipItemManager() override;

    QCoro::Task<void> startMonitor();
    QCoro::Task<void> stopMonitor(std::function<void()> onDone);

    // The list to show: the loaded entries, or a placeholder when none are loaded. An image
    // entry away from the view may come without its bytes (see ClipListModel); use
    // entryWithData to write one back.
    const QList<ClipItem> &items() const { return m_model.items(); }
    // The entry of `row` with its bytes, asked from the core when the list does not hold
    // them; none when the row does not exist.
    QCoro::Task<std::optional<ClipItem>> entryWithData(int row);
    // The same list as an item model, for views.
    ClipListModel &model() { return m_model; }
    const ClipListModel &model() const { return m_model; }
    const QSet<char32_t> &searchChars() const { return m_searchChars; }

    // `query`: UTF-8 of the query text, empty for no search.
    QCoro::Task<void> search(QByteArray query);
    void clearSearchResults();
    QCoro::Task<void> updateVisibleRange(int firstVisibleIndex, int lastVisibleIndex);

    void suppressNextClipboardNotification();

    // The applications whose copies are not recorded; none: every application's are. The
    // list is consulted for each change as it is captured.
    void setIgnoredApplications(IgnoredApplications *ignored) { m_ignored = ignored; }

    // Stops recording for `duration`, or until resumeRecording when none; a pause already on
    // is replaced. The timed end goes through the manager's timers.
    void pauseRecording(std::optional<std::chrono::milliseconds> duration);
    void resumeRecording();
    bool isPaused() const { return m_paused; }
    // When a timed pause ends (local time); invalid when not paused or paused until resumed.
    QDateTime pausedUntil() const { return m_pausedUntil; }

    // Takes entry `id` out of the list and starts its undo window; a deletion still pending
    // is sent first. Answers false (and does nothing) when no loaded entry has that id.
    bool deleteItem(const QString &id);
    // Puts the pending deletion's entry back in its place; false when none is pending.
    bool undoDelete();
    // Sends the pending deletion now (the undo window is over); nothing when none is pending.
    void commitPendingDelete();
    // The id of the entry whose deletion can still be undone, or empty.
    QString pendingDeleteId() const;
    // Asks the core to pin or unpin entry `id`; the mark changes when its batch says so.
    QCoro::Task<void> setPinned(QString id, bool pinned);
    // Asks the core to remove every unpinned entry (here and on synced devices). A pending
    // deletion is sent first.
    QCoro::Task<void> clearHistory();

    void beginRemoteCopy(const QString &id);
    void endRemoteCopy(const QString &id);
    bool isRemoteCopying(const QString &id) const { return m_model.isRemoteCopying(id); }

    // What the list window should tell the user about copies that were not stored, or
    // empty. `takeStoreNotice` hands it over once and clears it.
    QString storeNotice() const { return m_storeNotice; }
    QString takeStoreNotice() { return std::exchange(m_storeNotice, QString()); }

    // Introspection for tests and diagnostics.
    bool isMonitoring() const { return m_monitorSubscription || m_listSubscription; }
    bool isSuppressing() const { return m_suppressNext; }
    bool isListStreamRunning() const { return m_listSubscription.has_value(); }

    // Entries with at least this many bytes are copied into their record on a worker thread.
    static constexpr qsizetype kWorkerCopyBytes = 256 * 1024;
    // The core refuses larger entries.
    static constexpr qsizetype kMaxStoredBytes = qsizetype(64) << 20;
    // Pauses before the history stream is started again after an error: the first, doubled
    // after every failure in a row up to the last.
    static constexpr std::chrono::milliseconds kFirstListRestartDelay{500};
    static constexpr std::chrono::milliseconds kMaxListRestartDelay{30000};
    // How long a deletion can be undone.
    static constexpr std::chrono::milliseconds kUndoWindow{5000};

signals:
    // After every batch that changed the loaded list (and every reset batch). The model has
    // already told its views what changed.
    void historyChanged();
    // Entry `id` started or stopped being copied from its device.
    void remoteCopyChanged(const QString &id, bool copying);
    // A new store notice is waiting (see storeNotice).
    void storeNoticeChanged();
    // Recording was paused or resumed, or the pause's end changed.
    void pauseChanged();
    // A deletion became pending (pendingDeleteId) or stopped being pending (sent or undone).
    void pendingDeleteChanged();
    // A delete, pin or clear failed; `message` says so in the user's words.
    void actionFailed(const QString &message);

private:
    // A change notice from the core: swallowed when it is the echo of our own write, else
    // queued. Captures run one at a time in the order of their changes, so that a later
    // copy's entry is never stored before an earlier one's.
    void onClipboardChanged(std::string notice);
    QCoro::Task<void> runCaptures();
    QCoro::Task<void> addCurrentClipItemToHistory(std::string notice);
    QCoro::Task<std::optional<ClipItem>> captureClipboard(std::string notice);
    // A batch on its way into the list: its records as entries (searched is set when it is
    // merged), ready once they have been copied out of the message.
    struct IncomingBatch
    {
        bool reset = false;
        bool prepend = false;
        std::vector<std::optional<ClipItem>> entries; // none: a format this side does not know
        QSet<QString> removedIds;
        QSet<QString> pinnedIds;
        QSet<QString> unpinnedIds;
        bool ready = false;
    };
    // A deletion in its undo window: the entry and where it stood (its row and neighbours).
    struct PendingDelete
    {
        ClipItem item;
        int row = 0;
        QString aboveId; // the entry above it, empty at the top
        QString belowId; // the entry below it, empty at the end
        std::unique_ptr<OneShotTimer> timer;
    };
    // Applies a batch's removals and pin changes; answers whether the list changed.
    bool applyEntryChanges(const IncomingBatch &batch);
    // Puts a deleted entry back where it stood, as far as its neighbours are still loaded.
    void restoreEntry(const ClipItem &item, int row, const QString &aboveId, const QString &belowId);
    // Sends the core's delete for a deletion whose undo window is over.
    QCoro::Task<void> sendDelete(ClipItem item, int row, QString aboveId, QString belowId);
    // Ends the pending deletion without sending or restoring anything; answers it.
    std::optional<PendingDelete> takePendingDelete();
    void onClipboardHistoryBatchReceived(ClipboardListBatch batch);
    // Merges the ready batches at the head of the queue, in the order they arrived.
    void mergeIncomingBatches();
    void mergeBatch(const IncomingBatch &batch);
    void resetLoadedItems();
    void startListListener();
    void onListStreamFailed(const QString &error);
    void restartListListener();
    void onStoreSucceeded();
    void onStoreFailed(qsizetype size, const QString &error);
    void setSearchChars(const QByteArray &query);
    // Brings back the bytes of an image entry the model dropped.
    QCoro::Task<void> fetchData(QString id);
    SystemClipboard &clipboard();

    const ClipItem m_emptyHistoryItem;
    const ClipItem m_noResultItem;
    ClipListModel m_model; // the loaded entries, index 0 = newest
    QSet<QString> m_loadedIds;
    bool m_suppressNext = false;
    std::unique_ptr<OneShotTimer> m_suppressTimer;
    bool m_paused = false;
    QDateTime m_pausedUntil;
    std::unique_ptr<OneShotTimer> m_pauseTimer; // only for a timed pause
    QSet<char32_t> m_searchChars;
    std::optional<QByteArray> m_pendingQuery;
    bool m_queryInFlight = false;
    int m_visibleCountSent = -1;
    int m_loadedCountAtReport = -1;
    std::optional<CoreLibSubscription> m_monitorSubscription;
    std::optional<CoreLibSubscription> m_listSubscription;
    std::deque<std::string> m_pendingChanges;
    std::deque<std::shared_ptr<IncomingBatch>> m_incoming; // batches not merged yet, in order
    bool m_capturing = false;

    // The loaded entries the last reset batch replaced. A batch may send an entry the
    // receiver already holds without its data; its bytes come from here or the loaded list.
    QHash<QString, ClipItem> m_retiredItems;
    // The query the core filters by (the last one sent), for a restarted stream.
    QByteArray m_activeQuery;
    std::unique_ptr<OneShotTimer> m_listRestartTimer;
    std::chrono::milliseconds m_listRestartDelay = kFirstListRestartDelay;

    std::optional<PendingDelete> m_pendingDelete;

    bool m_storeFailing = false; // the last copy could not be stored
    int m_storeFailures = 0;     // copies not stored since the last one that was
    QString m_storeNotice;

    QPointer<IgnoredApplications> m_ignored;

    std::shared_ptr<SystemClipboard> m_clipboard;
    OneShotTimer::Factory m_timers;
    HistoryCore &m_core;
};

} // namespace tallybird

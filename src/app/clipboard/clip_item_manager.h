#pragma once

// The app's view of the clipboard history. It captures a clipboard change when the core
// reports one and hands the entry to the core (never into its own list); it keeps the loaded
// part of the history, newest first, from the core's batches; it forwards the search query and
// the visible part of the list to the core; it swallows the echo of the app's own clipboard
// writes and marks entries whose files are being fetched from another device.
//
// Everything runs on the UI thread's event loop; interleaving happens only at co_await.

#include "clip_item.h"
#include "core_lib_stream.h"
#include "one_shot_timer.h"
#include "system_clipboard.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tallybird {

class ClipItemManager : public QObject
{
    Q_OBJECT
public:
    // `clipboard`: the platform's clipboard when null. `timers`: QTimer-based when empty.
    explicit ClipItemManager(std::shared_ptr<SystemClipboard> clipboard = nullptr,
                             OneShotTimer::Factory timers = {}, QObject *parent = nullptr);
    ~ClipItemManager() override;

    QCoro::Task<void> startMonitor();
    QCoro::Task<void> stopMonitor(std::function<void()> onDone);

    // The list to show: the loaded entries, or a placeholder when none are loaded.
    const QList<ClipItem> &items() const;
    const QSet<char32_t> &searchChars() const { return m_searchChars; }

    // `query`: UTF-8 of the query text, empty for no search.
    QCoro::Task<void> search(QByteArray query);
    void clearSearchResults();
    QCoro::Task<void> updateVisibleRange(int firstVisibleIndex, int lastVisibleIndex);

    void suppressNextClipboardNotification();

    void beginRemoteCopy(const QString &id);
    void endRemoteCopy(const QString &id);
    bool isRemoteCopying(const QString &id) const { return m_remoteCopyIds.contains(id); }

    // Introspection for tests and diagnostics.
    bool isMonitoring() const { return m_monitorSubscription || m_listSubscription; }
    bool isSuppressing() const { return m_suppressNext; }

signals:
    void changed();

private:
    QCoro::Task<void> _addCurrentClipItemToHistory();
    QCoro::Task<std::optional<ClipItem>> _captureClipboard();
    void _onClipboardHistoryBatchReceived(const ClipboardListBatch &batch);
    void _resetLoadedItems();
    void _setSearchChars(const QByteArray &query);
    SystemClipboard &clipboard();

    const QList<ClipItem> m_emptyHistoryItems;
    const QList<ClipItem> m_noResultItems;
    QList<ClipItem> m_loadedItems;
    QSet<QString> m_loadedIds;
    QSet<QString> m_remoteCopyIds;
    bool m_suppressNext = false;
    std::unique_ptr<OneShotTimer> m_suppressTimer;
    QSet<char32_t> m_searchChars;
    std::optional<QByteArray> m_pendingQuery;
    bool m_queryInFlight = false;
    int m_visibleCountSent = -1;
    int m_loadedCountAtReport = -1;
    std::optional<CoreLibSubscription> m_monitorSubscription;
    std::optional<CoreLibSubscription> m_listSubscription;

    std::shared_ptr<SystemClipboard> m_clipboard;
    OneShotTimer::Factory m_timers;
};

} // namespace tallybird

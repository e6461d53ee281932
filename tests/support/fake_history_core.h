#pragma once

// The one fake of the history's core calls (HistoryCore) and of the remote file fetch
// (RemoteFilesCore), for every test of the history manager, the list and activation. It
// records the calls it receives and answers at once; the query and the remote fetch can be
// held until the test releases them; the two streams' producer sides are exposed.

#include "clip_format.h"
#include "clip_item_manager.h"
#include "core_lib_errors.h"
#include "history_core.h"
#include "pending_result.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallybird::test {

class FakeHistoryCore final : public HistoryCore, public RemoteFilesCore
{
public:
    // Calls in the order received, by name (e.g. "stopClipboardMonitor").
    QStringList calls;
    std::vector<ClipboardListItem> added;
    std::vector<QByteArray> queries;
    std::vector<std::uint32_t> visibleEnds;
    std::string clientId = "this-device";
    bool cloudStateFails = false;
    bool addFails = false;   // throws "store is full"
    bool addRefuses = false; // answers false: not stored
    bool queryFails = false;
    bool holdQueries = false;
    std::deque<PendingResult<bool>> heldQueries;

    // Remote fetches: the requests received, and the answer (held until released when set).
    struct Fetch
    {
        std::string source;
        std::vector<std::string> paths;
    };
    std::vector<Fetch> fetches;
    bool holdFetches = false;
    std::deque<PendingResult<RemoteFilePasteResult>> heldFetches;
    RemoteFilePasteResult fetchAnswer{"/tmp/received", ""};

    std::optional<CoreLibStream<ClipboardListBatch>> list;
    std::optional<CoreLibStream<std::string>> monitor;

    // What getClipItemData answers, by id (loadHistory fills it); a missing id answers empty.
    std::map<std::string, Bytes> stored;
    std::vector<std::string> dataRequests;

    // Managing the history: what was asked, and the answers. getClipItemInfo answers from
    // `infos` (an empty id when missing); queryClipItems answers `queryAnswer` cut to the limit.
    std::vector<std::vector<std::string>> deletions;
    std::vector<std::pair<std::string, bool>> pinChanges;
    int clears = 0;
    std::map<std::string, ClipItemInfo> infos;
    std::vector<ClipItemInfo> queryAnswer;
    std::vector<std::pair<QByteArray, std::uint32_t>> itemQueries;
    bool manageFails = false; // the managing calls throw "history is busy"

    void releaseQuery()
    {
        auto gate = heldQueries.front();
        heldQueries.pop_front();
        gate.complete(true);
    }

    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override
    {
        calls << QStringLiteral("addClipItemToList");
        if (addFails)
            throw CoreLibError(QStringLiteral("store is full"));
        if (addRefuses)
            co_return false;
        added.push_back(std::move(item));
        co_return true;
    }
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        calls << QStringLiteral("getCloudSyncState");
        if (cloudStateFails)
            throw CoreLibPanic(QStringLiteral("no sync state"));
        CloudSyncState s;
        s.clientId = clientId;
        co_return s;
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        calls << QStringLiteral("setClipboardListQuery");
        queries.emplace_back(reinterpret_cast<const char *>(query.data()), qsizetype(query.size()));
        if (holdQueries) {
            PendingResult<bool> gate;
            heldQueries.push_back(gate);
            co_await gate;
        }
        if (queryFails)
            throw CoreLibError(QStringLiteral("bad query"));
    }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override
    {
        calls << QStringLiteral("updateClipboardListVisibleRange");
        visibleEnds.push_back(visibleEnd);
        co_return;
    }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        calls << QStringLiteral("startClipboardListListener");
        list.emplace();
        return *list;
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        calls << QStringLiteral("startClipboardMonitor");
        monitor.emplace();
        return *monitor;
    }
    QCoro::Task<bool> stopClipboardListListener() override
    {
        calls << QStringLiteral("stopClipboardListListener");
        co_return true;
    }
    QCoro::Task<bool> stopClipboardMonitor() override
    {
        calls << QStringLiteral("stopClipboardMonitor");
        co_return true;
    }
    QCoro::Task<Bytes> getClipItemData(std::string id) override
    {
        calls << QStringLiteral("getClipItemData");
        dataRequests.push_back(id);
        const auto it = stored.find(id);
        co_return it == stored.end() ? Bytes{} : it->second;
    }
    QCoro::Task<ClipItemInfo> getClipItemInfo(std::string id) override
    {
        calls << QStringLiteral("getClipItemInfo");
        const auto it = infos.find(id);
        co_return it == infos.end() ? ClipItemInfo{} : it->second;
    }
    QCoro::Task<std::uint32_t> deleteClipItems(std::vector<std::string> ids) override
    {
        calls << QStringLiteral("deleteClipItems");
        if (manageFails)
            throw CoreLibError(QStringLiteral("history is busy"));
        std::uint32_t n = 0;
        for (const auto &id : ids)
            n += std::uint32_t(stored.erase(id));
        deletions.push_back(std::move(ids));
        co_return n;
    }
    QCoro::Task<bool> setClipItemPinned(std::string id, bool pinned) override
    {
        calls << QStringLiteral("setClipItemPinned");
        if (manageFails)
            throw CoreLibError(QStringLiteral("history is busy"));
        pinChanges.emplace_back(id, pinned);
        co_return stored.count(id) > 0;
    }
    QCoro::Task<std::uint32_t> clearClipHistory() override
    {
        calls << QStringLiteral("clearClipHistory");
        if (manageFails)
            throw CoreLibError(QStringLiteral("history is busy"));
        ++clears;
        co_return std::uint32_t(stored.size());
    }
    QCoro::Task<std::vector<ClipItemInfo>> queryClipItems(Bytes query, std::uint32_t limit) override
    {
        calls << QStringLiteral("queryClipItems");
        itemQueries.emplace_back(QByteArray(reinterpret_cast<const char *>(query.data()), qsizetype(query.size())),
                                 limit);
        std::vector<ClipItemInfo> out(queryAnswer.begin(),
                                      queryAnswer.begin() + std::min<std::size_t>(limit, queryAnswer.size()));
        co_return out;
    }
    QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string source,
                                                              std::vector<std::string> paths) override
    {
        calls << QStringLiteral("requestRemoteFilePaste");
        fetches.push_back({source, paths});
        if (holdFetches) {
            PendingResult<RemoteFilePasteResult> gate;
            heldFetches.push_back(gate);
            co_return co_await gate;
        }
        co_return fetchAnswer;
    }
};

inline ClipboardListItem listRecord(const std::string &text, ClipFormat format = ClipFormat::plainText,
                                    const std::string &source = {})
{
    const std::string name = formatName(format).toStdString();
    ClipboardListItem item;
    item.format = name;
    item.sourceClientId = source;
    item.data = Bytes(text.begin(), text.end());
    return item;
}

// Starts the manager's streams and replaces its history with `records`, newest first.
inline void loadHistory(FakeHistoryCore &core, ClipItemManager &manager,
                        std::vector<ClipboardListItem> records)
{
    if (!core.list) {
        [](ClipItemManager &m) -> QCoro::Task<void> { co_await m.startMonitor(); }(manager);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    int n = 0;
    for (auto &r : records) {
        if (r.id.empty())
            r.id = "id-" + std::to_string(n);
        core.stored[r.id] = r.data;
        ++n;
    }
    ClipboardListBatch batch;
    batch.items = std::move(records);
    batch.reset = true;
    // A batch of megabytes is copied into entries on a worker: wait for the merge (a reset
    // batch always reports a change).
    bool merged = false;
    const auto connection =
        QObject::connect(&manager, &ClipItemManager::historyChanged, [&merged] { merged = true; });
    core.list->controller().addItem(batch);
    QDeadlineTimer deadline(10000);
    while (!merged && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QObject::disconnect(connection);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace tallybird::test

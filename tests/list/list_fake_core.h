/*
 * Stands in for the core behind the history page: calls are recorded in public members, and
 * answers come from members the test sets beforehand. listRecord() builds entries, and
 * loadHistory() starts the manager's streams when needed, pushes the entries as one resetting
 * batch and runs the event loop so that the manager can take them in. Calls the page has no use
 * for mostly throw, so an unexpected one shows up as an error.
 */
#pragma once

// A CoreLibApi test double for the history page: the history stream the test pushes entries
// into, the query and visible-range calls it records, this device's id, and a remote file
// fetch the test can hold and then answer.

#include "clip_format.h"
#include "clip_item_manager.h"
#include "core_lib.h"
#include "core_lib_api.h"
#include "core_lib_errors.h"
#include "pending_result.h"

#include <QCoreApplication>

#include <deque>
#include <optional>

namespace tallybird::test {

class ListFakeCore final : public CoreLibApi
{
public:
    std::vector<QByteArray> queries;
    std::vector<std::uint32_t> visibleEnds;
    std::string clientId = "this-device";

    // Remote fetches: the requests received, and the answer (held until released when set).
    struct Fetch
    {
        std::string source;
        std::vector<std::string> paths;
    };
    std::vector<Fetch> fetches;
    bool holdFetches = false;
    // Oldest request first; a test answers a waiting call through its entry here.
    std::deque<PendingResult<RemoteFilePasteResult>> heldFetches;
    RemoteFilePasteResult fetchAnswer{"/tmp/received", ""};

    // Empty until the listener is started. loadHistory() uses that as its sign that the manager's
    // streams are not running yet.
    std::optional<CoreLibStream<ClipboardListBatch>> list;
    std::optional<CoreLibStream<std::string>> monitor;

    bool addRefuses = false; // the core answers that it did not store the entry
    // The entry itself is dropped: adding does not make it appear in the history, which changes
    // only through batches pushed into `list`.
    QCoro::Task<bool> addClipItemToList(ClipboardListItem) override { co_return !addRefuses; }
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        CloudSyncState s;
        s.clientId = clientId;
        co_return s;
    }
    QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string source,
                                                              std::vector<std::string> paths) override
    {
        // Recorded before any waiting, so a test can inspect the request while its answer is still
        // held.
        fetches.push_back({source, paths});
        // Read once per call; clearing the flag later does not release fetches that are already
        // waiting.
        if (holdFetches) {
            PendingResult<RemoteFilePasteResult> gate;
            heldFetches.push_back(gate);
            co_return co_await gate;
        }
        co_return fetchAnswer;
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        // Copies with an explicit length, so the record outlives the argument and zero bytes do
        // not cut it short.
        queries.emplace_back(reinterpret_cast<const char *>(query.data()), qsizetype(query.size()));
        co_return;
    }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override
    {
        visibleEnds.push_back(visibleEnd);
        co_return;
    }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        // A new start replaces the earlier stream, so batches must be pushed through the current
        // `list`.
        list.emplace();
        return *list;
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        monitor.emplace();
        return *monitor;
    }
    // Leaves `list` set, so after a stop loadHistory() still considers the streams started.
    QCoro::Task<bool> stopClipboardListListener() override { co_return true; }
    QCoro::Task<bool> stopClipboardMonitor() override { co_return true; }

    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override { co_return unused<CloudSyncState>(); }
    QCoro::Task<AppSettings> getAppSettings() override { co_return unused<AppSettings>(); }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider) override
    {
        co_return unused<CloudProviderOAuthConfig>();
    }
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        // Returns an empty list instead of throwing, as initApp() also simply completes.
        co_return std::vector<ClientEntry>{};
    }
    QCoro::Task<std::string> getLocalClientName() override { co_return unused<std::string>(); }
    QCoro::Task<void> initApp() override { co_return; }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings) override { co_return unused<AppSettings>(); }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig) override
    {
        co_return unused<CloudSyncState>();
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t) override
    {
        co_return unused<CloudSyncState>();
    }
    QCoro::Task<bool> setLocalClientName(std::string) override { co_return unused<bool>(); }
    QCoro::Task<std::string> shutdownCloudSync() override { co_return unused<std::string>(); }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig) override
    {
        co_return unused<std::string>();
    }

private:
    // Returns T only to fit the co_return expressions. Because it throws inside a coroutine, the
    // error reaches the caller when the task is awaited.
    template <class T> T unused()
    {
        throw StateError(QStringLiteral("not used by the history page"));
    }
};

// The id stays empty for loadHistory() to fill in; a test that needs a particular id sets it
// before loading.
inline ClipboardListItem listRecord(const std::string &text, ClipFormat format = ClipFormat::plainText,
                                    const std::string &source = {})
{
    const std::string name = formatName(format).toStdString();
    return ClipboardListItem{"", name, source, false, false, Bytes(text.begin(), text.end())};
}

// Starts the manager's streams and replaces its history with `records`, newest first.
inline void loadHistory(ListFakeCore &core, ClipItemManager &manager,
                        std::vector<ClipboardListItem> records)
{
    if (!core.list) {
        // The manager is passed as a parameter, not captured: the lambda object dies at the end of
        // this statement, while parameters live on in the coroutine's frame. The manager itself
        // must outlive the coroutine.
        [](ClipItemManager &m) -> QCoro::Task<void> { co_await m.startMonitor(); }(manager);
        // Several rounds, because handling one event can queue further ones.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    int n = 0;
    for (auto &r : records) {
        if (r.id.empty())
            r.id = "id-" + std::to_string(n);
        // Counts records that bring their own id too: ids "", "x", "" become id-0, x, id-2.
        // Numbering restarts with each load, so generated ids repeat between loads.
        ++n;
    }
    ClipboardListBatch batch;
    batch.items = std::move(records);
    // Makes the batch replace the history instead of adding to it.
    batch.reset = true;
    core.list->controller().addItem(batch);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace tallybird::test

/*
 * Answers the history manager's calls from values and flags the test sets, and logs each of them
 * by name so that order can be checked. The calls the manager relies on record themselves first
 * and only then fail, refuse or succeed, so a failed call still appears in the log. List queries
 * can also be held on a gate until the test releases them. Starting a listener or the monitor
 * creates a stream that the test keeps hold of and can feed. The remaining calls throw when
 * awaited, except initApp, which simply finishes.
 */
#pragma once

// A CoreLibApi test double for the history manager: records the calls it receives, answers
// at once (or, for the query, when the test releases it), and exposes the producer side of
// the two streams.

#include "core_lib_api.h"
#include "core_lib_errors.h"
#include "pending_result.h"

#include <deque>
#include <optional>

namespace tallybird::test {

class FakeCoreLibApi final : public CoreLibApi
{
public:
    // Calls in the order received, by name (e.g. "stopClipboardMonitor").
    QStringList calls;
    // Holds only items that were accepted; a failed or refused add shows up in calls but not here.
    std::vector<ClipboardListItem> added;
    std::vector<QByteArray> queries;
    std::vector<std::uint32_t> visibleEnds;
    std::string clientId = "this-device";
    bool cloudStateFails = false;
    bool addFails = false;
    bool addRefuses = false; // answers false: not stored
    bool queryFails = false;
    bool holdQueries = false;
    std::deque<PendingResult<bool>> heldQueries;

    // Both streams are empty until the matching start call, so a test must wait for that call
    // before using them.
    std::optional<CoreLibStream<ClipboardListBatch>> list;
    std::optional<CoreLibStream<std::string>> monitor;

    // Needs at least one held query. Queries are released in the order they arrived.
    void releaseQuery()
    {
        auto gate = heldQueries.front();
        heldQueries.pop_front();
        gate.complete(true);
    }

    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override
    {
        calls << QStringLiteral("addClipItemToList");
        // Failure is checked before refusal, so with both flags set the caller gets the exception
        // rather than false.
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
        // Only the client id is filled in; the other fields keep their defaults.
        CloudSyncState s;
        s.clientId = clientId;
        co_return s;
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        calls << QStringLiteral("setClipboardListQuery");
        // The query is copied into a byte array before any hold, so a test can inspect it while
        // the call is still waiting.
        queries.emplace_back(reinterpret_cast<const char *>(query.data()), qsizetype(query.size()));
        if (holdQueries) {
            PendingResult<bool> gate;
            heldQueries.push_back(gate);
            co_await gate;
        }
        // Read after the gate, so the outcome of a held query can still be changed before its
        // release.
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
        // A second start replaces the stored stream with a new one. A test that feeds list
        // afterwards reaches the latest listener, not the earlier one.
        list.emplace();
        return *list;
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        calls << QStringLiteral("startClipboardMonitor");
        monitor.emplace();
        return *monitor;
    }
    // Stopping is only recorded. The stream in list stays as it was, so a test can still send a
    // batch after the stop and see how the manager treats it.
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

    // Not used by the history manager.
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override { co_return unused<CloudSyncState>(); }
    QCoro::Task<AppSettings> getAppSettings() override { co_return unused<AppSettings>(); }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider) override
    {
        co_return unused<CloudProviderOAuthConfig>();
    }
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        co_return unused<std::vector<ClientEntry>>();
    }
    QCoro::Task<std::string> getLocalClientName() override { co_return unused<std::string>(); }
    // Finishes without an error and without an entry in calls.
    QCoro::Task<void> initApp() override { co_return; }
    QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string,
                                                              std::vector<std::string>) override
    {
        co_return unused<RemoteFilePasteResult>();
    }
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
    // The return type exists only so that co_return has an expression of the right type; no value
    // is ever produced. As the throw happens inside a coroutine body, the StateError reaches the
    // caller when the task is awaited, not when the function is called.
    template <class T> T unused()
    {
        throw StateError(QStringLiteral("not part of the history manager's calls"));
    }
};

} // namespace tallybird::test

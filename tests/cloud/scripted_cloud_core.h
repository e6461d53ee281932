#pragma once

// A CoreLibApi test double for the cloud service, the cloud page and the shell: each cloud call
// answers from a field the test sets (or throws the failure the test sets) and is recorded with
// its argument.
// The history streams open and close on request; the remaining calls fail loudly.

#include "core_lib_api.h"
#include "core_lib_errors.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>

namespace tallybird::test {

class ScriptedCloudCore final : public CoreLibApi
{
public:
    // Answers.
    CloudSyncState state;
    std::vector<ClientEntry> clients;
    CloudSyncState savedState;        // answer of saveCloudSyncConfig
    CloudSyncState intervalState;     // answer of saveCloudSyncInterval
    CloudSyncState clearedState;      // answer of clearCloudSyncConfig
    std::string testAnswer;           // answer of testCloudSyncConfig
    bool nameAnswer = true;           // answer of setLocalClientName
    std::string shutdownAnswer;       // answer of shutdownCloudSync
    std::string localName;            // answer of getLocalClientName
    AppSettings appSettings;          // answer of getAppSettings
    CloudProviderOAuthConfig oauthConfig; // answer of getCloudProviderOauthConfig

    // Failures: when set, the call throws it instead of answering.
    std::function<void()> stateFailure;
    std::function<void()> clientsFailure;
    std::function<void()> saveFailure;
    std::function<void()> nameFailure;
    std::function<void()> shutdownFailure;
    std::function<void()> localNameFailure;

    // When set, the four cloud actions (save, test, interval, clear) and the name save await it
    // before answering, so a test can look at the caller while the call is running.
    std::function<QCoro::Task<void>()> hold;

    // What was received.
    QStringList calls;
    std::vector<CloudSyncConfig> savedConfigs;
    std::vector<CloudSyncConfig> testedConfigs;
    std::vector<std::uint32_t> intervals;
    std::vector<std::string> names;
    std::vector<QByteArray> queries;
    std::vector<CloudProvider> oauthProviders;

    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        calls << QStringLiteral("getCloudSyncState");
        if (stateFailure)
            stateFailure();
        co_return copy(state);
    }
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        calls << QStringLiteral("getKnownClients");
        if (clientsFailure)
            clientsFailure();
        co_return copy(clients);
    }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) override
    {
        calls << QStringLiteral("saveCloudSyncConfig");
        savedConfigs.push_back(config);
        if (hold)
            co_await hold();
        if (saveFailure)
            saveFailure();
        co_return copy(savedState);
    }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) override
    {
        calls << QStringLiteral("testCloudSyncConfig");
        testedConfigs.push_back(config);
        if (hold)
            co_await hold();
        co_return copy(testAnswer);
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) override
    {
        calls << QStringLiteral("saveCloudSyncInterval");
        intervals.push_back(seconds);
        if (hold)
            co_await hold();
        co_return copy(intervalState);
    }
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override
    {
        calls << QStringLiteral("clearCloudSyncConfig");
        if (hold)
            co_await hold();
        co_return copy(clearedState);
    }
    QCoro::Task<bool> setLocalClientName(std::string name) override
    {
        calls << QStringLiteral("setLocalClientName");
        names.push_back(name);
        if (hold)
            co_await hold();
        if (nameFailure)
            nameFailure();
        co_return copy(nameAnswer);
    }
    QCoro::Task<std::string> shutdownCloudSync() override
    {
        calls << QStringLiteral("shutdownCloudSync");
        if (shutdownFailure)
            shutdownFailure();
        co_return copy(shutdownAnswer);
    }

    // Neither cloud nor shell calls.
    QCoro::Task<bool> addClipItemToList(ClipboardListItem) override { co_return unused<bool>(); }
    QCoro::Task<Bytes> getClipItemData(std::string) override { co_return unused<Bytes>(); }
    QCoro::Task<AppSettings> getAppSettings() override
    {
        calls << QStringLiteral("getAppSettings");
        co_return copy(appSettings);
    }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider) override
    {
        calls << QStringLiteral("getCloudProviderOauthConfig");
        oauthProviders.push_back(provider);
        co_return copy(oauthConfig);
    }
    QCoro::Task<std::string> getLocalClientName() override
    {
        calls << QStringLiteral("getLocalClientName");
        if (localNameFailure)
            localNameFailure();
        co_return copy(localName);
    }
    QCoro::Task<void> initApp() override { co_return; }
    QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string,
                                                              std::vector<std::string>) override
    {
        co_return unused<RemoteFilePasteResult>();
    }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings) override { co_return unused<AppSettings>(); }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        calls << QStringLiteral("setClipboardListQuery");
        queries.emplace_back(reinterpret_cast<const char *>(query.data()), qsizetype(query.size()));
        co_return;
    }

    // The two history streams, for the shell's start and exit: opened and closed on request.
    std::optional<CoreLibStream<ClipboardListBatch>> list;
    std::optional<CoreLibStream<std::string>> monitor;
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
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t) override { co_return; }

private:
    // `co_return member;` would hand QCoro a non-const lvalue, which it moves from.
    template <class T>
    static T copy(const T &value)
    {
        return value;
    }

    template <class T>
    T unused()
    {
        throw StateError(QStringLiteral("not a call of the cloud service"));
    }
};

} // namespace tallybird::test

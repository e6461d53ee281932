#pragma once

// The fake of the core calls of the cloud service, the cloud page and the exit (CloudCore):
// each call answers from a field the test sets (or throws the failure the test sets) and is
// recorded with its argument.

#include "cloud_core.h"
#include "core_lib_errors.h"

#include <QStringList>

#include <functional>

namespace tallybird::test {

class ScriptedCloudCore final : public CloudCore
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
    std::string localName;            // answer of getLocalClientName
    CloudProviderOAuthConfig oauthConfig; // answer of getCloudProviderOauthConfig
    std::string shutdownAnswer;           // answer of shutdownCloudSync

    // Failures: when set, the call throws it instead of answering.
    std::function<void()> stateFailure;
    std::function<void()> clientsFailure;
    std::function<void()> saveFailure;
    std::function<void()> nameFailure;
    std::function<void()> localNameFailure;
    std::function<void()> shutdownFailure;

    // When set, the four cloud actions (save, test, interval, clear) and the name save await it
    // before answering, so a test can look at the caller while the call is running.
    std::function<QCoro::Task<void>()> hold;

    // What was received.
    QStringList calls;
    std::vector<CloudSyncConfig> savedConfigs;
    std::vector<CloudSyncConfig> testedConfigs;
    std::vector<std::uint32_t> intervals;
    std::vector<std::string> names;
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
    QCoro::Task<std::string> shutdownCloudSync() override
    {
        calls << QStringLiteral("shutdownCloudSync");
        if (shutdownFailure)
            shutdownFailure();
        co_return copy(shutdownAnswer);
    }

private:
    // `co_return member;` would hand QCoro a non-const lvalue, which it moves from.
    template <class T>
    static T copy(const T &value)
    {
        return value;
    }
};

} // namespace tallybird::test

#pragma once

// The fake of the core calls of the cloud service, the cloud page and the exit (CloudCore):
// each call answers from a field the test sets (or throws the failure the test sets) and is
// recorded with its argument. The encryption actions answer by call name and record their
// arguments in order.

#include "cloud_core.h"
#include "core_lib_errors.h"

#include <QStringList>

#include <functional>
#include <map>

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

    CloudEncryptionState encryption;  // answer of getCloudEncryptionState
    // Answers of the encryption actions by call name ("enableCloudEncryption", ...); a call
    // without one is accepted: an empty result.
    std::map<QString, EncryptionActionResult> encryptionAnswers;
    // Runs after an encryption action was recorded, before it answers (a test changes the
    // state the next read reports, as the core would).
    std::function<void(const QString &call)> onEncryptionAction;

    // Failures: when set, the call throws it instead of answering.
    std::function<void()> stateFailure;
    std::function<void()> clientsFailure;
    std::function<void()> saveFailure;
    std::function<void()> nameFailure;
    std::function<void()> localNameFailure;
    std::function<void()> shutdownFailure;
    std::function<void()> encryptionStateFailure;
    std::function<void()> encryptionActionFailure; // every encryption action

    // When set, the four cloud actions (save, test, interval, clear), the name save and the
    // encryption actions await it before answering, so a test can look at the caller while the
    // call is running.
    std::function<QCoro::Task<void>()> hold;

    // What was received.
    QStringList calls;
    std::vector<CloudSyncConfig> savedConfigs;
    std::vector<CloudSyncConfig> testedConfigs;
    std::vector<std::uint32_t> intervals;
    std::vector<std::string> names;
    std::vector<CloudProvider> oauthProviders;
    // The encryption actions received: the call's name and its arguments in order.
    struct EncryptionCall
    {
        QString name;
        std::vector<std::string> args;
        bool operator==(const EncryptionCall &) const = default;
    };
    std::vector<EncryptionCall> encryptionCalls;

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

    QCoro::Task<CloudEncryptionState> getCloudEncryptionState() override
    {
        calls << QStringLiteral("getCloudEncryptionState");
        if (encryptionStateFailure)
            encryptionStateFailure();
        co_return copy(encryption);
    }
    QCoro::Task<EncryptionActionResult> enableCloudEncryption() override
    {
        return encryptionAction(QStringLiteral("enableCloudEncryption"), {});
    }
    QCoro::Task<EncryptionActionResult> createCloudRecoveryKey(std::string passphrase) override
    {
        return encryptionAction(QStringLiteral("createCloudRecoveryKey"), {std::move(passphrase)});
    }
    QCoro::Task<EncryptionActionResult> enterCloudRecoveryKey(std::string secret) override
    {
        return encryptionAction(QStringLiteral("enterCloudRecoveryKey"), {std::move(secret)});
    }
    QCoro::Task<EncryptionActionResult> startCloudDeviceApproval(std::string clientId) override
    {
        return encryptionAction(QStringLiteral("startCloudDeviceApproval"), {std::move(clientId)});
    }
    QCoro::Task<EncryptionActionResult> approveCloudDevice(std::string clientId, std::string code) override
    {
        return encryptionAction(QStringLiteral("approveCloudDevice"), {std::move(clientId), std::move(code)});
    }
    QCoro::Task<EncryptionActionResult> confirmCloudJoin(std::string code) override
    {
        return encryptionAction(QStringLiteral("confirmCloudJoin"), {std::move(code)});
    }
    QCoro::Task<EncryptionActionResult> removeCloudDevice(std::string clientId) override
    {
        return encryptionAction(QStringLiteral("removeCloudDevice"), {std::move(clientId)});
    }
    QCoro::Task<EncryptionActionResult> resetCloudEncryption() override
    {
        return encryptionAction(QStringLiteral("resetCloudEncryption"), {});
    }

    // The arguments of the encryption actions named `name`, one list per call.
    std::vector<std::vector<std::string>> argumentsOf(const QString &name) const
    {
        std::vector<std::vector<std::string>> out;
        for (const EncryptionCall &c : encryptionCalls)
            if (c.name == name)
                out.push_back(c.args);
        return out;
    }

private:
    QCoro::Task<EncryptionActionResult> encryptionAction(QString name, std::vector<std::string> args)
    {
        calls << name;
        encryptionCalls.push_back({name, std::move(args)});
        if (hold)
            co_await hold();
        if (encryptionActionFailure)
            encryptionActionFailure();
        if (onEncryptionAction)
            onEncryptionAction(name);
        const auto it = encryptionAnswers.find(name);
        co_return it == encryptionAnswers.end() ? EncryptionActionResult{} : it->second;
    }

    // `co_return member;` would hand QCoro a non-const lvalue, which it moves from.
    template <class T>
    static T copy(const T &value)
    {
        return value;
    }
};

} // namespace tallybird::test

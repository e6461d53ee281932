/*
 * Stands in for the core library with an in-memory record. A read returns a copy of stored, and a
 * save goes through a fixed sequence: it is noted in saved, waits at the gate if holdSaves is set,
 * fails if saveFails is set, and only then replaces stored. Tests set the public fields beforehand
 * and look at getCalls and saved afterwards. Most of the remaining calls throw a StateError when
 * awaited, so a test that strays outside the settings is noticed.
 */
#pragma once

// A CoreLibApi test double for the settings calls (and the cloud state the about page reads): answers getAppSettings and
// saveAppSettings from a record the test controls, can fail either call, and can hold a save
// until the test releases it.

#include "core_lib_api.h"
#include "core_lib_errors.h"

#include <QCoroSignal>
#include <QObject>

#include <optional>

namespace tallybird::test {

// A coroutine can await a signal only on a QObject, so the gate is an object of its own.
class SaveGate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

class FakeSettingsCore final : public CoreLibApi
{
public:
    AppSettings stored;
    // Counts failed reads too, because it goes up before getFails is looked at.
    int getCalls = 0;
    // Holds every save request in call order, including those still waiting and those that failed.
    std::vector<AppSettings> saved;
    bool getFails = false;
    bool saveFails = false;
    // Looked at once, when a save begins. Clearing it later does not free a save that is already
    // waiting for the gate's signal.
    bool holdSaves = false;
    SaveGate gate;
    std::optional<CloudSyncState> cloudState; // getCloudSyncState fails while unset

    QCoro::Task<AppSettings> getAppSettings() override
    {
        ++getCalls;
        // Thrown inside a coroutine, the error is kept in the task and reaches the caller when it
        // awaits the result, not at the call.
        if (getFails)
            throw CoreLibError(QStringLiteral("settings unavailable"));
        co_return AppSettings(stored); // a plain lvalue would be moved from by QCoro 0.8
    }
    // The settings are taken by value so that they live in the coroutine while it is suspended,
    // even if the caller's object is gone.
    QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) override
    {
        saved.push_back(settings);
        if (holdSaves)
            co_await qCoro(&gate, &SaveGate::released);
        // Tested after the wait, so a test can still decide to fail a save that is being held. A
        // failed save leaves stored as it was.
        if (saveFails)
            throw CoreLibPanic(QStringLiteral("disk full"));
        stored = settings;
        co_return AppSettings(stored);
    }

    // Not used by the settings service.
    QCoro::Task<bool> addClipItemToList(ClipboardListItem) override { co_return unused<bool>(); }
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override { co_return unused<CloudSyncState>(); }
    QCoro::Task<Bytes> getClipItemData(std::string) override { co_return unused<Bytes>(); }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider) override
    {
        co_return unused<CloudProviderOAuthConfig>();
    }
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        if (!cloudState)
            throw CoreLibError(QStringLiteral("cloud sync is not set up"));
        // Returns a temporary copy for the same reason as in getAppSettings().
        co_return CloudSyncState(*cloudState);
    }
    // An empty list is a valid answer here, so this call succeeds where most of its neighbours
    // throw.
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override { co_return std::vector<ClientEntry>{}; }
    QCoro::Task<std::string> getLocalClientName() override { co_return unused<std::string>(); }
    QCoro::Task<void> initApp() override { co_return; }
    QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string, std::vector<std::string>) override
    {
        co_return unused<RemoteFilePasteResult>();
    }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig) override
    {
        co_return unused<CloudSyncState>();
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t) override
    {
        co_return unused<CloudSyncState>();
    }
    QCoro::Task<void> setClipboardListQuery(Bytes) override { co_return; }
    QCoro::Task<bool> setLocalClientName(std::string) override { co_return unused<bool>(); }
    QCoro::Task<std::string> shutdownCloudSync() override { co_return unused<std::string>(); }
    // The two listener calls return default streams and do not throw, since they are not
    // coroutines that could carry an error to a later await.
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override { return {}; }
    CoreLibStream<std::string> startClipboardMonitor() override { return {}; }
    QCoro::Task<bool> stopClipboardListListener() override { co_return unused<bool>(); }
    QCoro::Task<bool> stopClipboardMonitor() override { co_return unused<bool>(); }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig) override { co_return unused<std::string>(); }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t) override { co_return; }

private:
    // Never returns. The template parameter only lets the call stand where a value of the
    // coroutine's result type is needed.
    template <class T> T unused() { throw StateError(QStringLiteral("not a settings call")); }
};

} // namespace tallybird::test

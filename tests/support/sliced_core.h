/*
 * Puts three separate fakes behind one CoreLibApi object, so that a test can follow the traffic of
 * all the services in one place. A forwarding method records its name, hands its arguments to the
 * method of the same name on one fake, and returns that fake's task or stream; it computes no
 * answer itself. A test prepares the answers on the public members, lets the services run, and
 * then reads the call list for the order across slices, which no single fake could show.
 */
#pragma once

// The whole core interface for tests that start the services the way the app does (start-up
// hands each its slice of one CoreLibApi): each call goes to the fake of the slice it belongs
// to (history, cloud, settings), and every call is also logged by name in one list, in the
// order received. The start-up's own calls answer from fields here.

#include "core_lib_api.h"
#include "core_lib_errors.h"
#include "fake_history_core.h"
#include "fake_settings_core.h"
#include "scripted_cloud_core.h"

#include <QStringList>

namespace tallybird::test {

// The fakes are members by value, so they are built and destroyed with this object. With override
// on the methods, a changed signature in the interface stops the build instead of leaving a method
// here that is no longer called through it.
class SlicedCore final : public CoreLibApi
{
public:
    // Public so that a test can prepare and inspect each fake directly. A call made straight on a
    // fake bypasses log() and leaves no entry in the list.
    FakeHistoryCore history;
    ScriptedCloudCore cloud;
    FakeSettingsCore settings;

    // Holds names without arguments, repeats included: getAppSettings, getCloudSyncState,
    // getAppSettings gives three entries. Nothing here clears it, so a test interested only in
    // later calls must clear it or remember its size. There is no lock, so calls must not arrive
    // from several threads at once.
    QStringList calls;
    // Read when the call arrives, so set it before the start-up asks.
    std::string movedAsideDatabase; // answer of getMovedAsideDatabase

    // History (and the remote file fetch).
    QCoro::Task<bool> addClipItemToList(ClipboardListItem item) override
    {
        // Logging comes before forwarding, here and in the methods below, so a call is listed even
        // if the fake then throws or leaves its task pending.
        log("addClipItemToList");
        // A plain return, not co_return: this method is no coroutine, and the caller awaits the
        // fake's own task, with its result, delay or exception unchanged.
        return history.addClipItemToList(std::move(item));
    }
    QCoro::Task<Bytes> getClipItemData(std::string id) override
    {
        log("getClipItemData");
        return history.getClipItemData(std::move(id));
    }
    QCoro::Task<void> setClipboardListQuery(Bytes query) override
    {
        log("setClipboardListQuery");
        return history.setClipboardListQuery(std::move(query));
    }
    CoreLibStream<ClipboardListBatch> startClipboardListListener() override
    {
        log("startClipboardListListener");
        // One subscription makes one entry, however many batches the stream delivers later,
        // because nothing here reads the stream.
        return history.startClipboardListListener();
    }
    CoreLibStream<std::string> startClipboardMonitor() override
    {
        log("startClipboardMonitor");
        return history.startClipboardMonitor();
    }
    QCoro::Task<bool> stopClipboardListListener() override
    {
        log("stopClipboardListListener");
        // Stops are not matched with starts here; a stop without a start is logged and forwarded
        // like any other.
        return history.stopClipboardListListener();
    }
    QCoro::Task<bool> stopClipboardMonitor() override
    {
        log("stopClipboardMonitor");
        return history.stopClipboardMonitor();
    }
    QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) override
    {
        log("updateClipboardListVisibleRange");
        return history.updateClipboardListVisibleRange(visibleEnd);
    }
    QCoro::Task<ClipItemInfo> getClipItemInfo(std::string id) override
    {
        log("getClipItemInfo");
        return history.getClipItemInfo(std::move(id));
    }
    QCoro::Task<std::uint32_t> deleteClipItems(std::vector<std::string> ids) override
    {
        log("deleteClipItems");
        return history.deleteClipItems(std::move(ids));
    }
    QCoro::Task<bool> setClipItemPinned(std::string id, bool pinned) override
    {
        log("setClipItemPinned");
        return history.setClipItemPinned(std::move(id), pinned);
    }
    QCoro::Task<std::uint32_t> clearClipHistory() override
    {
        log("clearClipHistory");
        return history.clearClipHistory();
    }
    QCoro::Task<std::vector<ClipItemInfo>> queryClipItems(Bytes query, std::uint32_t limit) override
    {
        log("queryClipItems");
        // The query stays undecoded and the limit unchecked, 0 included; what they mean is up to
        // the fake.
        return history.queryClipItems(std::move(query), limit);
    }
    QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) override
    {
        log("requestRemoteFilePaste");
        return history.requestRemoteFilePaste(std::move(sourceClientId), std::move(filePaths));
    }

    // Cloud. The history's read of this device's id is answered here too.
    QCoro::Task<CloudSyncState> getCloudSyncState() override
    {
        log("getCloudSyncState");
        return cloud.getCloudSyncState();
    }
    QCoro::Task<std::vector<ClientEntry>> getKnownClients() override
    {
        log("getKnownClients");
        return cloud.getKnownClients();
    }
    QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) override
    {
        log("saveCloudSyncConfig");
        // No configuration is kept here, so whether a later getCloudSyncState reflects this save
        // depends on the cloud fake alone.
        return cloud.saveCloudSyncConfig(std::move(config));
    }
    QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) override
    {
        log("testCloudSyncConfig");
        return cloud.testCloudSyncConfig(std::move(config));
    }
    QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) override
    {
        log("saveCloudSyncInterval");
        return cloud.saveCloudSyncInterval(seconds);
    }
    QCoro::Task<CloudSyncState> clearCloudSyncConfig() override
    {
        log("clearCloudSyncConfig");
        return cloud.clearCloudSyncConfig();
    }
    QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider) override
    {
        log("getCloudProviderOauthConfig");
        return cloud.getCloudProviderOauthConfig(provider);
    }
    QCoro::Task<std::string> getLocalClientName() override
    {
        log("getLocalClientName");
        return cloud.getLocalClientName();
    }
    QCoro::Task<bool> setLocalClientName(std::string name) override
    {
        log("setLocalClientName");
        return cloud.setLocalClientName(std::move(name));
    }
    QCoro::Task<std::string> shutdownCloudSync() override
    {
        log("shutdownCloudSync");
        // Reaches the cloud fake only; the history and settings fakes are not told.
        return cloud.shutdownCloudSync();
    }
    QCoro::Task<CloudEncryptionState> getCloudEncryptionState() override
    {
        log("getCloudEncryptionState");
        return cloud.getCloudEncryptionState();
    }
    QCoro::Task<EncryptionActionResult> enableCloudEncryption() override
    {
        log("enableCloudEncryption");
        return cloud.enableCloudEncryption();
    }
    QCoro::Task<EncryptionActionResult> createCloudRecoveryKey(std::string passphrase) override
    {
        log("createCloudRecoveryKey");
        // The passphrase goes to the fake and never into the call list.
        return cloud.createCloudRecoveryKey(std::move(passphrase));
    }
    QCoro::Task<EncryptionActionResult> enterCloudRecoveryKey(std::string secret) override
    {
        log("enterCloudRecoveryKey");
        return cloud.enterCloudRecoveryKey(std::move(secret));
    }
    QCoro::Task<EncryptionActionResult> startCloudDeviceApproval(std::string clientId) override
    {
        log("startCloudDeviceApproval");
        return cloud.startCloudDeviceApproval(std::move(clientId));
    }
    QCoro::Task<EncryptionActionResult> approveCloudDevice(std::string clientId, std::string code) override
    {
        log("approveCloudDevice");
        // Both arguments are strings, so swapping them would still compile: the client id goes
        // first, then the code.
        return cloud.approveCloudDevice(std::move(clientId), std::move(code));
    }
    QCoro::Task<EncryptionActionResult> confirmCloudJoin(std::string code) override
    {
        log("confirmCloudJoin");
        return cloud.confirmCloudJoin(std::move(code));
    }
    QCoro::Task<EncryptionActionResult> removeCloudDevice(std::string clientId) override
    {
        log("removeCloudDevice");
        return cloud.removeCloudDevice(std::move(clientId));
    }
    QCoro::Task<EncryptionActionResult> resetCloudEncryption() override
    {
        log("resetCloudEncryption");
        return cloud.resetCloudEncryption();
    }

    // Settings.
    QCoro::Task<AppSettings> getAppSettings() override
    {
        log("getAppSettings");
        return settings.getAppSettings();
    }
    QCoro::Task<AppSettings> saveAppSettings(AppSettings record) override
    {
        log("saveAppSettings");
        return settings.saveAppSettings(std::move(record));
    }
    QCoro::Task<std::uint32_t> setHistoryRetention(std::uint32_t days) override
    {
        log("setHistoryRetention");
        // Kept with the settings despite its name; setting the days here does not touch the items
        // of the history fake.
        return settings.setHistoryRetention(days);
    }
    QCoro::Task<std::uint32_t> getHistoryRetention() override
    {
        log("getHistoryRetention");
        return settings.getHistoryRetention();
    }

    // The start-up's own.
    QCoro::Task<void> initApp() override
    {
        log("initApp");
        // Makes this a coroutine that awaits nothing. QCoro tasks start running when called, so
        // the entry is logged and the task finished before the caller awaits it.
        co_return;
    }
    QCoro::Task<std::string> getMovedAsideDatabase() override
    {
        log("getMovedAsideDatabase");
        // Hands out a copy, so the field keeps its value and a second call gets the same answer.
        co_return std::string(movedAsideDatabase);
    }

private:
    // The name is typed by hand at each call, so renaming a method means changing its string too;
    // the compiler does not notice a mismatch.
    void log(const char *name) { calls << QString::fromLatin1(name); }
};

} // namespace tallybird::test

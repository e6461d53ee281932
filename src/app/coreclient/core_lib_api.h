#pragma once

// Every call the app makes into the core. Each operation is asynchronous and yields its
// decoded result, or fails with a Failure (see core_lib_errors.h). Stream calls return their
// stream at once. Tests substitute their own implementation with CoreLib::setInstanceForTesting.

#include "core_lib_stream.h"
#include "cloud_core.h"
#include "history_core.h"
#include "settings_core.h"
#include "records.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird {

// The narrow interfaces (history_core.h, settings_core.h, cloud_core.h) are slices of this one:
// services that use only a few calls depend on their slice, and their tests fake only that.
class CoreLibApi : public HistoryCore, public RemoteFilesCore, public SettingsCore, public CloudCore
{
public:
    ~CoreLibApi() override = default;

    virtual QCoro::Task<bool> addClipItemToList(ClipboardListItem item) = 0;                 // 1
    virtual QCoro::Task<CloudSyncState> clearCloudSyncConfig() = 0;                          // 2
    QCoro::Task<Bytes> getClipItemData(std::string id) override = 0;                         // 3
    virtual QCoro::Task<AppSettings> getAppSettings() = 0;                                   // 4
    virtual QCoro::Task<CloudProviderOAuthConfig>
    getCloudProviderOauthConfig(CloudProvider provider) = 0;                                 // 5
    virtual QCoro::Task<CloudSyncState> getCloudSyncState() = 0;                             // 6
    virtual QCoro::Task<std::vector<ClientEntry>> getKnownClients() = 0;                     // 7
    virtual QCoro::Task<std::string> getLocalClientName() = 0;                               // 8
    virtual QCoro::Task<void> initApp() = 0;                                                 // 9
    // The path initApp moved an unreadable database to, empty when there was none.
    virtual QCoro::Task<std::string> getMovedAsideDatabase() = 0;                            // 10
    virtual QCoro::Task<RemoteFilePasteResult>
    requestRemoteFilePaste(std::string sourceClientId, std::vector<std::string> filePaths) = 0; // 11
    virtual QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) = 0;              // 12
    virtual QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) = 0;     // 13
    virtual QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) = 0;    // 14
    virtual QCoro::Task<void> setClipboardListQuery(Bytes query) = 0;                        // 15
    virtual QCoro::Task<bool> setLocalClientName(std::string name) = 0;                      // 16
    virtual QCoro::Task<std::string> shutdownCloudSync() = 0;                                // 17
    virtual CoreLibStream<ClipboardListBatch> startClipboardListListener() = 0;             // 18
    virtual CoreLibStream<std::string> startClipboardMonitor() = 0;                         // 19
    virtual QCoro::Task<bool> stopClipboardListListener() = 0;                               // 20
    virtual QCoro::Task<bool> stopClipboardMonitor() = 0;                                    // 21
    virtual QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) = 0;        // 22
    virtual QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd) = 0; // 24
};

// Free forwarding functions: each looks up the initialised CoreLib and forwards the call, so
// services need no reference to the bridge objects. They fail synchronously with the
// not-initialised StateError before CoreLib::init has completed.
namespace core {
QCoro::Task<bool> addClipItemToList(ClipboardListItem item);
QCoro::Task<CloudSyncState> clearCloudSyncConfig();
QCoro::Task<Bytes> getClipItemData(std::string id);
QCoro::Task<AppSettings> getAppSettings();
QCoro::Task<CloudProviderOAuthConfig> getCloudProviderOauthConfig(CloudProvider provider);
QCoro::Task<CloudSyncState> getCloudSyncState();
QCoro::Task<std::vector<ClientEntry>> getKnownClients();
QCoro::Task<std::string> getLocalClientName();
QCoro::Task<std::string> getMovedAsideDatabase();
QCoro::Task<RemoteFilePasteResult> requestRemoteFilePaste(std::string sourceClientId,
                                                          std::vector<std::string> filePaths);
QCoro::Task<AppSettings> saveAppSettings(AppSettings settings);
QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config);
QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds);
QCoro::Task<void> setClipboardListQuery(Bytes query);
QCoro::Task<bool> setLocalClientName(std::string name);
QCoro::Task<std::string> shutdownCloudSync();
CoreLibStream<ClipboardListBatch> startClipboardListListener();
CoreLibStream<std::string> startClipboardMonitor();
QCoro::Task<bool> stopClipboardListListener();
QCoro::Task<bool> stopClipboardMonitor();
QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config);
QCoro::Task<void> updateClipboardListVisibleRange(std::uint32_t visibleEnd);
} // namespace core

} // namespace tallybird

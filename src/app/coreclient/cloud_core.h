#pragma once

// The core calls of the cloud sync service, the cloud page and the exit, and nothing else: the
// cloud status and the known devices it polls, the configuration it saves, tests and clears,
// the sync interval, the OAuth registration a browser login needs, this device's name, the
// end-to-end encryption of the space, and the shutdown of sync when the app exits.
//
// CoreLibApi implements it over the bridge; the start-up hands it to the cloud sync manager and
// the home page (the exit); tests fake just these calls.

#include "records.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <string>
#include <vector>

namespace tallybird {

class CloudCore
{
public:
    virtual ~CloudCore() = default;

    virtual QCoro::Task<CloudSyncState> getCloudSyncState() = 0;
    virtual QCoro::Task<std::vector<ClientEntry>> getKnownClients() = 0;
    virtual QCoro::Task<CloudSyncState> saveCloudSyncConfig(CloudSyncConfig config) = 0;
    // "" when the configuration works, else the reason it does not.
    virtual QCoro::Task<std::string> testCloudSyncConfig(CloudSyncConfig config) = 0;
    virtual QCoro::Task<CloudSyncState> saveCloudSyncInterval(std::uint32_t seconds) = 0;
    virtual QCoro::Task<CloudSyncState> clearCloudSyncConfig() = 0;
    virtual QCoro::Task<CloudProviderOAuthConfig>
    getCloudProviderOauthConfig(CloudProvider provider) = 0;
    virtual QCoro::Task<std::string> getLocalClientName() = 0;
    virtual QCoro::Task<bool> setLocalClientName(std::string name) = 0;
    // End-to-end encryption of the space. The state comes from the core's memory; each action
    // answers "" or why it was refused, and the recovery key's text when it made one (shown
    // once). The passphrase, the recovery key and the codes are never logged.
    virtual QCoro::Task<CloudEncryptionState> getCloudEncryptionState() = 0;
    virtual QCoro::Task<EncryptionActionResult> enableCloudEncryption() = 0;
    // An empty passphrase: a new recovery key; else the passphrase replaces it.
    virtual QCoro::Task<EncryptionActionResult> createCloudRecoveryKey(std::string passphrase) = 0;
    // The recovery key's text or the passphrase, on a device waiting for the keys.
    virtual QCoro::Task<EncryptionActionResult> enterCloudRecoveryKey(std::string secret) = 0;
    virtual QCoro::Task<EncryptionActionResult> startCloudDeviceApproval(std::string clientId) = 0;
    virtual QCoro::Task<EncryptionActionResult> approveCloudDevice(std::string clientId,
                                                                   std::string code) = 0;
    virtual QCoro::Task<EncryptionActionResult> confirmCloudJoin(std::string code) = 0;
    virtual QCoro::Task<EncryptionActionResult> removeCloudDevice(std::string clientId) = 0;
    virtual QCoro::Task<EncryptionActionResult> resetCloudEncryption() = 0;
    // Stops sync before the app exits: "" when it stopped cleanly, else what went wrong.
    virtual QCoro::Task<std::string> shutdownCloudSync() = 0;
};

} // namespace tallybird

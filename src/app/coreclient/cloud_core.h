#pragma once

// The core calls of the cloud sync service, the cloud page and the exit, and nothing else: the
// cloud status and the known devices it polls, the configuration it saves, tests and clears,
// the sync interval, the OAuth registration a browser login needs, this device's name, and the
// shutdown of sync when the app exits.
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
    // Stops sync before the app exits: "" when it stopped cleanly, else what went wrong.
    virtual QCoro::Task<std::string> shutdownCloudSync() = 0;
};

} // namespace tallybird

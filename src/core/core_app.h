#pragma once

// The core's state behind the calls: data folder, database, settings and identity. initApp()
// opens everything once; every other operation needs it to have run.

#include "database.h"
#include "identity.h"
#include "records.h"
#include "settings_store.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallybird::core {

class CoreApp
{
public:
    explicit CoreApp(Database::Options options = {}) : m_options(options) {}

    // Opens the data folder and the database and loads the identity. Idempotent.
    void initApp();
    // Closes the database; later calls fail as before initApp().
    void close();

    AppSettings appSettings() const;
    AppSettings saveAppSettings(const AppSettings &settings);
    CloudSyncState cloudSyncState() const;
    std::vector<ClientEntry> knownClients() const;
    std::string localClientName() const;
    bool setLocalClientName(std::string_view name);
    CloudProviderOAuthConfig oauthConfig(CloudProvider provider) const;
    std::string shutdownCloudSync();

    std::filesystem::path dataDir() const;

    static constexpr std::uint32_t kDefaultMaxHistoryItems = 1000;
    static constexpr std::uint32_t kDefaultSyncIntervalSeconds = 10;

private:
    struct State
    {
        std::filesystem::path dataDir;
        std::unique_ptr<Database> db;
        std::unique_ptr<SettingsStore> settings;
        std::unique_ptr<Identity> identity;
    };
    // The opened state, kept alive by the caller for the length of one call even if close()
    // runs meanwhile; throws when initApp() has not run.
    std::shared_ptr<State> state() const;

    Database::Options m_options;
    mutable std::mutex m_mutex; // guards m_state being opened or closed, not its use
    std::shared_ptr<State> m_state;
};

} // namespace tallybird::core

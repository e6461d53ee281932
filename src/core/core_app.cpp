#include "core_app.h"

#include "data_dir.h"
#include "logger.h"
#include "oauth_config.h"

#include <stdexcept>

namespace tallybird::core {

namespace {

constexpr std::string_view kCarriedText = "app.carriedText";
constexpr std::string_view kCarriedNumber = "app.carriedNumber";
constexpr std::string_view kMaxHistoryItems = "app.maxHistoryItems";
constexpr std::string_view kKnownClients = "app.knownClients";
constexpr std::string_view kSyncInterval = "cloud.syncIntervalSeconds";

std::uint32_t toU32(std::optional<std::int64_t> v, std::uint32_t fallback)
{
    return v && *v >= 0 && *v <= std::int64_t(UINT32_MAX) ? std::uint32_t(*v) : fallback;
}

} // namespace

void CoreApp::initApp()
{
    std::lock_guard lock(m_mutex);
    if (m_state)
        return;
    auto state = std::make_shared<State>();
    state->dataDir = DataDir::resolve();
    DataDir::prepare(state->dataDir);
    state->db = Database::open(state->dataDir / "tallybird.db", m_options);
    state->settings = std::make_unique<SettingsStore>(*state->db);
    state->identity = std::make_unique<Identity>(*state->settings);
    m_state = std::move(state);
    logInfo(logcat::kStore, "core initialised");
}

void CoreApp::close()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(m_mutex);
        state = std::move(m_state);
    }
    // The database closes when the last call still using it lets go.
}

std::shared_ptr<CoreApp::State> CoreApp::state() const
{
    std::lock_guard lock(m_mutex);
    if (!m_state)
        throw std::runtime_error("the core is not initialised: initApp must complete first");
    return m_state;
}

std::filesystem::path CoreApp::dataDir() const { return state()->dataDir; }

AppSettings CoreApp::appSettings() const
{
    const auto s = state();
    AppSettings out;
    out.carriedText = s->settings->text(kCarriedText).value_or(std::string());
    out.carriedNumber = s->settings->integer(kCarriedNumber).value_or(0);
    out.maxHistoryItems = toU32(s->settings->integer(kMaxHistoryItems), kDefaultMaxHistoryItems);
    if (auto blob = s->settings->blob(kKnownClients)) {
        try {
            out.knownClients = wire::decodeAll<std::vector<ClientEntry>>(*blob);
        } catch (const wire::WireError &e) {
            logWarning(logcat::kSettings, std::string("stored known clients unreadable: ") + e.what());
        }
    }
    return out;
}

AppSettings CoreApp::saveAppSettings(const AppSettings &settings)
{
    const auto s = state();
    const wire::Bytes clients = wire::encodeToBytes(settings.knownClients);
    s->db->transaction([&](const Database::Session &session) {
        SettingsStore::setText(session, kCarriedText, settings.carriedText);
        SettingsStore::setInteger(session, kCarriedNumber, settings.carriedNumber);
        SettingsStore::setInteger(session, kMaxHistoryItems, settings.maxHistoryItems);
        SettingsStore::setBlob(session, kKnownClients, clients);
    });
    // The history store applies maxHistoryItems once it exists.
    return appSettings();
}

CloudSyncState CoreApp::cloudSyncState() const
{
    const auto s = state();
    CloudSyncState out;
    out.syncIntervalSeconds =
        toU32(s->settings->integer(kSyncInterval), kDefaultSyncIntervalSeconds);
    out.clientId = s->identity->clientId();
    return out;
}

std::vector<ClientEntry> CoreApp::knownClients() const
{
    const auto s = state();
    ClientEntry self;
    self.clientId = s->identity->clientId();
    self.status = ClientStatus::lan;
    self.name = s->identity->localName();
    return {self};
}

std::string CoreApp::localClientName() const { return state()->identity->localName(); }

bool CoreApp::setLocalClientName(std::string_view name)
{
    return state()->identity->setLocalName(name);
}

CloudProviderOAuthConfig CoreApp::oauthConfig(CloudProvider provider) const
{
    return OAuthConfig::lookup(provider, state()->dataDir / "oauth.conf");
}

std::string CoreApp::shutdownCloudSync()
{
    (void)state();
    return {}; // no synchronisation runs yet
}

} // namespace tallybird::core

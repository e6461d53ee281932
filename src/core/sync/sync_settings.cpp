#include "sync_settings.h"

#include "settings_store.h"
#include "statement.h"

namespace tallybird::core::sync {

namespace {

constexpr const char *kAllKeys[] = {
    SyncSettings::kProvider,   SyncSettings::kEndpoint,     SyncSettings::kUsername,
    SyncSettings::kPassword,   SyncSettings::kSpaceId,      SyncSettings::kEpoch,
    SyncSettings::kHead,       SyncSettings::kWriter,       SyncSettings::kPreviousWriter,
    SyncSettings::kLastSyncAt, SyncSettings::kAccessToken,  SyncSettings::kRefreshToken,
    SyncSettings::kTokenExpiresAt};

std::optional<CloudProvider> providerNamed(const std::string &name)
{
    for (CloudProvider p : {CloudProvider::gdrive, CloudProvider::dropbox, CloudProvider::onedrive,
                            CloudProvider::webdav})
        if (valueName(p) == name)
            return p;
    return std::nullopt;
}

} // namespace

std::string SyncSettings::text(const char *key) const
{
    return SettingsStore(m_db).text(key).value_or(std::string());
}

std::int64_t SyncSettings::integer(const char *key) const
{
    return SettingsStore(m_db).integer(key).value_or(0);
}

std::optional<CloudSyncConfig> SyncSettings::load() const
{
    const auto provider = providerNamed(text(kProvider));
    if (!provider)
        return std::nullopt;
    CloudSyncConfig c;
    c.provider = *provider;
    if (c.provider == CloudProvider::webdav) {
        c.endpoint = text(kEndpoint);
        c.username = text(kUsername);
        c.password = text(kPassword);
    } else {
        c.accessToken = text(kAccessToken);
        c.refreshToken = text(kRefreshToken);
    }
    return c;
}

void SyncSettings::store(const CloudSyncConfig &config, const OAuthTokens &tokens)
{
    m_db.transaction([&](const Database::Session &s) {
        SettingsStore::setText(s, kProvider, std::string(valueName(config.provider)));
        const bool dav = config.provider == CloudProvider::webdav;
        SettingsStore::setText(s, kEndpoint, dav ? config.endpoint : std::string());
        SettingsStore::setText(s, kUsername, dav ? config.username : std::string());
        SettingsStore::setText(s, kPassword, dav ? config.password : std::string());
        SettingsStore::setText(s, kAccessToken, tokens.accessToken);
        SettingsStore::setText(s, kRefreshToken, tokens.refreshToken);
        SettingsStore::setInteger(s, kTokenExpiresAt, tokens.expiresAtMs);
    });
}

void SyncSettings::storeTokens(const OAuthTokens &tokens)
{
    m_db.transaction([&](const Database::Session &s) {
        SettingsStore::setText(s, kAccessToken, tokens.accessToken);
        SettingsStore::setText(s, kRefreshToken, tokens.refreshToken);
        SettingsStore::setInteger(s, kTokenExpiresAt, tokens.expiresAtMs);
    });
}

void SyncSettings::forgetSpace()
{
    m_db.transaction([&](const Database::Session &s) {
        s.exec("DELETE FROM sync_outbox; DELETE FROM sync_peers;");
        for (const char *key : {kSpaceId, kEpoch, kHead, kLastSyncAt}) {
            Statement st = s.prepare("DELETE FROM settings WHERE key = ?1");
            st.bindText(1, key).run();
        }
    });
}

void SyncSettings::forgetAll()
{
    m_db.transaction([&](const Database::Session &s) {
        s.exec("DELETE FROM sync_outbox; DELETE FROM sync_peers;");
        for (const char *key : kAllKeys) {
            Statement st = s.prepare("DELETE FROM settings WHERE key = ?1");
            st.bindText(1, key).run();
        }
    });
}

void SyncSettings::setLastSyncAt(std::int64_t ms)
{
    m_db.transaction([&](const Database::Session &s) { SettingsStore::setInteger(s, kLastSyncAt, ms); });
}

} // namespace tallybird::core::sync

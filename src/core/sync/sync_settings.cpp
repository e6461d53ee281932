/*
 * Keeps the cloud sync configuration, credentials and space state as rows of the settings table,
 * with secrets sealed by a vault. Writers that seal do so first and only then open their
 * transaction, so a failing vault leaves the stored rows untouched. Reads go by the stored type: a
 * blob is opened by the vault, while text is returned as it stands until sealClearSecrets has
 * converted it. A missing row reads as an empty string or 0, so deleting a row is how a value is
 * reset. The two forget methods also empty the sync outbox and peer tables.
 */
#include "sync_settings.h"

#include "logger.h"
#include "settings_store.h"
#include "statement.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tallybird::core::sync {

namespace {

// forgetAll deletes exactly these rows, so a new key that is not added here survives a disconnect.
constexpr const char *kAllKeys[] = {
    SyncSettings::kProvider,   SyncSettings::kEndpoint,     SyncSettings::kUsername,
    SyncSettings::kPassword,   SyncSettings::kSpaceId,      SyncSettings::kEpoch,
    SyncSettings::kHead,       SyncSettings::kWriter,       SyncSettings::kPreviousWriter,
    SyncSettings::kLastSyncAt, SyncSettings::kAccessToken,  SyncSettings::kRefreshToken,
    SyncSettings::kTokenExpiresAt, SyncSettings::kSpaceKeys,   SyncSettings::kJoinNonce,
    SyncSettings::kJoinConfirmed};
// What belongs to one space (the device's key pair outlives it).
constexpr const char *kSpaceKeysOfSpace[] = {SyncSettings::kSpaceId,    SyncSettings::kEpoch,
                                             SyncSettings::kHead,       SyncSettings::kLastSyncAt,
                                             SyncSettings::kSpaceKeys,  SyncSettings::kJoinNonce,
                                             SyncSettings::kJoinConfirmed};

// Inverse of the valueName text that store writes. An unknown or missing name gives nullopt, which
// load passes on as having no configuration.
std::optional<CloudProvider> providerNamed(const std::string &name)
{
    for (CloudProvider p : {CloudProvider::gdrive, CloudProvider::dropbox, CloudProvider::onedrive,
                            CloudProvider::webdav})
        if (valueName(p) == name)
            return p;
    return std::nullopt;
}

// A secret as stored: sealed, or "" when empty (nothing to protect, and the vault stays shut).
struct StoredSecret
{
    // Only the pointer is kept, so the key text must outlive this object; the callers here pass
    // constants.
    const char *key;
    wire::Bytes sealed; // empty: store ""
};

// The key goes into the sealing along with the value, and secret opens the blob with that same
// key, so a sealed value can't simply be moved to another row.
StoredSecret sealedSecret(SecretVault &vault, const char *key, const std::string &clear)
{
    return StoredSecret{key, clear.empty() ? wire::Bytes() : vault.seal(key, clear)};
}

// Runs inside the caller's transaction and must not need the vault, which is why it takes a value
// that is already sealed. An empty secret overwrites the old one with empty text instead of
// removing the row.
void writeSecret(const Database::Session &s, const StoredSecret &secret)
{
    if (secret.sealed.empty())
        SettingsStore::setText(s, secret.key, "");
    else
        SettingsStore::setBlob(s, secret.key, secret.sealed);
}

} // namespace

// Converts secrets still stored as text and returns how many, 0 when there were none, even if an
// unfinished rewrite was completed. Repeating it is harmless: sealed rows are blobs and cleared
// ones are empty text, and the query skips both.
int SyncSettings::sealClearSecrets(Database &db, SecretVault &vault)
{
    std::vector<std::pair<std::string, std::string>> clear;
    db.withSession([&](const Database::Session &s) {
        for (const char *key : kSecretKeys) {
            Statement st = s.prepare("SELECT value FROM settings WHERE key = ?1 AND typeof(value) = 'text' "
                                     "AND length(value) > 0");
            st.bindText(1, key);
            if (st.step())
                clear.emplace_back(key, st.columnText(0));
        }
    });
    // VACUUM rebuilds every page (the free ones go), secure_delete zeroes what is freed on the
    // way, and the truncating checkpoint moves the WAL into the file and empties it. The mark
    // committed with the sealed values makes a start after a failed rewrite do it again.
    const auto rewrite = [&db] {
        // A plain session, because SQLite refuses VACUUM inside a transaction. The mark is deleted
        // after VACUUM, so a VACUUM that fails leaves it for the next start.
        db.withSession([](const Database::Session &s) {
            s.exec("PRAGMA secure_delete = ON; VACUUM;");
            s.exec("DELETE FROM settings WHERE key = 'cloud.secretsRewritePending';");
            s.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        });
    };
    // Nothing left to seal does not mean nothing left to do: an earlier run may have committed the
    // sealed values and stopped before its rewrite finished.
    if (clear.empty()) {
        bool pending = false;
        db.withSession([&](const Database::Session &s) {
            Statement st = s.prepare("SELECT 1 FROM settings WHERE key = 'cloud.secretsRewritePending'");
            pending = st.step();
        });
        if (pending)
            rewrite();
        return 0;
    }
    std::vector<wire::Bytes> sealed;
    for (const auto &[key, value] : clear)
        sealed.push_back(vault.seal(key, value));
    // Sealed values and mark are committed together. With two clear secrets, either both become
    // blobs and the mark is set, or both stay text and the next call finds them again.
    db.transaction([&](const Database::Session &s) {
        for (std::size_t i = 0; i < clear.size(); ++i)
            SettingsStore::setBlob(s, clear[i].first, sealed[i]);
        SettingsStore::setInteger(s, "cloud.secretsRewritePending", 1);
    });
    for (auto &[key, value] : clear)
        std::fill(value.begin(), value.end(), '\0');
    rewrite();
    logInfo("core.vault", std::to_string(clear.size()) + " saved cloud credential(s) sealed; the clear values are gone");
    return int(clear.size());
}

std::string SyncSettings::secret(const char *key) const
{
    return m_db.withSession([&](const Database::Session &s) -> std::string {
        Statement st = s.prepare("SELECT typeof(value), value FROM settings WHERE key = ?1");
        st.bindText(1, key);
        if (!st.step())
            return {};
        if (st.columnText(0) == "blob")
            return m_vault.open(key, st.columnBlob(1));
        // Not sealed yet: written before sealing existed and not yet moved (sealClearSecrets
        // runs at every start and retries).
        return st.isNull(1) ? std::string() : st.columnText(1);
    });
}

std::string SyncSettings::text(const char *key) const
{
    return SettingsStore(m_db).text(key).value_or(std::string());
}

std::int64_t SyncSettings::integer(const char *key) const
{
    return SettingsStore(m_db).integer(key).value_or(0);
}

// Reads only the secrets the provider uses: the password for WebDAV, the two tokens otherwise. The
// token expiry is not part of the result.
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
        c.password = secret(kPassword);
    } else {
        c.accessToken = secret(kAccessToken);
        c.refreshToken = secret(kRefreshToken);
    }
    return c;
}

// Replaces every connection field, so nothing of the former provider remains: going from WebDAV to
// Dropbox blanks the endpoint, username and password. The tokens are written as passed, whatever
// the provider.
void SyncSettings::store(const CloudSyncConfig &config, const OAuthTokens &tokens)
{
    const bool dav = config.provider == CloudProvider::webdav;
    // Sealed before the transaction: opening the vault may wait for the keyring.
    const StoredSecret password = sealedSecret(m_vault, kPassword, dav ? config.password : std::string());
    const StoredSecret access = sealedSecret(m_vault, kAccessToken, tokens.accessToken);
    const StoredSecret refresh = sealedSecret(m_vault, kRefreshToken, tokens.refreshToken);
    m_db.transaction([&](const Database::Session &s) {
        SettingsStore::setText(s, kProvider, std::string(valueName(config.provider)));
        SettingsStore::setText(s, kEndpoint, dav ? config.endpoint : std::string());
        SettingsStore::setText(s, kUsername, dav ? config.username : std::string());
        writeSecret(s, password);
        writeSecret(s, access);
        writeSecret(s, refresh);
        SettingsStore::setInteger(s, kTokenExpiresAt, tokens.expiresAtMs);
    });
}

// An empty refresh token replaces the stored one, so a caller that received only a new access
// token must pass the old refresh token along.
void SyncSettings::storeTokens(const OAuthTokens &tokens)
{
    const StoredSecret access = sealedSecret(m_vault, kAccessToken, tokens.accessToken);
    const StoredSecret refresh = sealedSecret(m_vault, kRefreshToken, tokens.refreshToken);
    m_db.transaction([&](const Database::Session &s) {
        writeSecret(s, access);
        writeSecret(s, refresh);
        SettingsStore::setInteger(s, kTokenExpiresAt, tokens.expiresAtMs);
    });
}

// Keeps the provider, the credentials and both writer values, so the device can join another space
// without signing in again.
void SyncSettings::forgetSpace()
{
    m_db.transaction([&](const Database::Session &s) {
        s.exec("DELETE FROM sync_outbox; DELETE FROM sync_peers;");
        for (const char *key : kSpaceKeysOfSpace) {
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

namespace tallybird::core::sync {

// An empty result means that nothing is stored.
wire::Bytes SyncSettings::sealedBytes(const char *key) const
{
    std::string clear = secret(key);
    wire::Bytes out(clear.begin(), clear.end());
    std::fill(clear.begin(), clear.end(), '\0'); // the caller's copy is the only one left
    return out;
}

// Empty input deletes the row without calling the vault.
void SyncSettings::storeSealedBytes(const char *key, const wire::Bytes &clear)
{
    // The explicit size keeps zero bytes inside binary data, which would otherwise end the text
    // early.
    const std::string_view view(reinterpret_cast<const char *>(clear.data()), clear.size());
    const wire::Bytes sealed = clear.empty() ? wire::Bytes() : m_vault.seal(key, view);
    m_db.transaction([&](const Database::Session &s) {
        if (sealed.empty()) {
            Statement st = s.prepare("DELETE FROM settings WHERE key = ?1");
            st.bindText(1, key).run();
        } else {
            SettingsStore::setBlob(s, key, sealed);
        }
    });
}

// Stores the value unsealed, so secrets must not go through here. An empty value deletes the row,
// which text reads back as empty all the same.
void SyncSettings::setText(const char *key, const std::string &value)
{
    m_db.transaction([&](const Database::Session &s) {
        if (value.empty()) {
            Statement st = s.prepare("DELETE FROM settings WHERE key = ?1");
            st.bindText(1, key).run();
        } else {
            SettingsStore::setText(s, key, value);
        }
    });
}

} // namespace tallybird::core::sync

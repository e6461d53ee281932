#pragma once

// The sync configuration and the state of this device's place in a sync space, kept in the
// core's settings table under cloud.*: the provider and its credentials (the WebDAV password
// or an OAuth account's tokens, sealed by the SecretVault, never logged), the space id, this
// device's log epoch and head, its writer marks and the time of the last clean run, and the
// keys of an encrypted space (sealed like the credentials).

#include "database.h"
#include "oauth_session.h"
#include "records.h"
#include "secret_vault.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tallybird::core::sync {

class SyncSettings
{
public:
    static constexpr const char *kProvider = "cloud.provider";
    static constexpr const char *kEndpoint = "cloud.endpoint";
    static constexpr const char *kUsername = "cloud.username";
    static constexpr const char *kPassword = "cloud.password";
    static constexpr const char *kSpaceId = "cloud.spaceId";
    static constexpr const char *kEpoch = "cloud.epoch";
    static constexpr const char *kHead = "cloud.head";
    static constexpr const char *kWriter = "cloud.writer";
    static constexpr const char *kPreviousWriter = "cloud.previousWriter";
    static constexpr const char *kLastSyncAt = "cloud.lastSyncAt";
    static constexpr const char *kAccessToken = "cloud.accessToken";
    static constexpr const char *kRefreshToken = "cloud.refreshToken";
    static constexpr const char *kTokenExpiresAt = "cloud.tokenExpiresAt";
    // End-to-end encryption: this device's key pair (sealed; kept across spaces) and its public
    // half (base64), the space keys (sealed; absent: this device has no key), the nonce of the
    // current join request (base64) and the join the user confirmed here (approver id, its
    // public key and the code, none of them secret).
    static constexpr const char *kDeviceKeyPair = "cloud.deviceKeyPair";
    static constexpr const char *kDevicePublicKey = "cloud.devicePublicKey";
    static constexpr const char *kSpaceKeys = "cloud.spaceKeys";
    static constexpr const char *kJoinNonce = "cloud.joinNonce";
    static constexpr const char *kJoinConfirmed = "cloud.joinConfirmed";

    // The settings that hold secrets: stored sealed (a BLOB), or "" when empty.
    static constexpr const char *kSecretKeys[] = {kPassword, kAccessToken, kRefreshToken};

    SyncSettings(Database &db, SecretVault &vault) : m_db(db), m_vault(vault) {}

    // Seals the secrets that an older version stored in the clear, then rewrites the database
    // (secure_delete, VACUUM, a truncating WAL checkpoint) so that the clear bytes are in no
    // page, free page or WAL frame. Touches the vault only when there is such a secret; answers
    // how many were sealed. Throws (having changed nothing) when the vault cannot seal; the
    // rewrite after the committed change is retried at the next start when it fails.
    static int sealClearSecrets(Database &db, SecretVault &vault);

    // "" / 0 when the key is not set.
    std::string text(const char *key) const;
    std::int64_t integer(const char *key) const;

    // The stored configuration, or nullopt when sync is not configured. Opens the stored
    // secrets; throws SecretError naming the setting when one does not open.
    std::optional<CloudSyncConfig> load() const;
    // Stores `config` with the account's current tokens (WebDAV keeps only its endpoint, user
    // name and password; the providers only their tokens).
    void store(const CloudSyncConfig &config, const OAuthTokens &tokens);
    // Stores renewed tokens of the configured account.
    void storeTokens(const OAuthTokens &tokens);
    // A different place to sync to: forgets the space, the cursors of the other devices and
    // the pending publications; the history stays.
    void forgetSpace();
    // Disconnected: forgets every cloud.* key, the cursors and the pending publications.
    void forgetAll();
    void setLastSyncAt(std::int64_t ms);

    // Binary secrets sealed by the vault under the setting's name: empty when unset. Storing
    // an empty value removes the setting. Throws SecretError when the vault cannot seal or the
    // stored value does not open.
    wire::Bytes sealedBytes(const char *key) const;
    void storeSealedBytes(const char *key, const wire::Bytes &clear);
    void setText(const char *key, const std::string &value);

private:
    // The clear value of secret setting `key` ("" when unset).
    std::string secret(const char *key) const;

    Database &m_db;
    SecretVault &m_vault;
};

} // namespace tallybird::core::sync

#pragma once

// The sync configuration and the state of this device's place in a sync space, kept in the
// core's settings table under cloud.*: the provider and its credentials (the WebDAV password
// or an OAuth account's tokens, inside the owner-only data folder, never logged), the space
// id, this device's log epoch and head, its writer marks and the time of the last clean run.

#include "database.h"
#include "oauth_session.h"
#include "records.h"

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

    explicit SyncSettings(Database &db) : m_db(db) {}

    // "" / 0 when the key is not set.
    std::string text(const char *key) const;
    std::int64_t integer(const char *key) const;

    // The stored configuration, or nullopt when sync is not configured.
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

private:
    Database &m_db;
};

} // namespace tallybird::core::sync

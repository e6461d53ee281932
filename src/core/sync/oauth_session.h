#pragma once

// The tokens of one signed-in OAuth account, shared by every request to its provider.
//
// The access token is refreshed 60 s before it expires, and once after the provider refused it
// (401). A refresh token handed out anew by the refresh (providers that rotate them) is handed
// to the `persist` callback, which commits it, before the new access token is used. A refused
// refresh (invalid_grant and the like) ends the session: no further request reaches the token
// endpoint, every caller gets the same error, and the user has to sign in again.
//
// Tokens are never logged and never part of an error text.

#include "http_client.h"
#include "records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tallybird::core::sync {

struct OAuthTokens
{
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAtMs = 0; // 0: unknown (refreshed on the first 401)
};

inline constexpr const char *kSignInExpired = "Sign-in expired: disconnect and log in again.";

class OAuthSession
{
public:
    using Clock = std::function<std::int64_t()>;

    OAuthSession(CloudProvider provider, OAuthTokens tokens, CloudProviderOAuthConfig client,
                 HttpTimeouts timeouts, Clock clock = {});

    // A token to send now: refreshed first when it expires within 60 s or was refused.
    // Throws RemoteError(auth) when the session has ended, or what the refresh failed with.
    std::string accessToken(const std::atomic<bool> *aborted);
    // The provider answered 401 to `token`: the next accessToken() refreshes (once per token).
    void rejected(const std::string &token);

    OAuthTokens tokens() const;
    bool ended() const;
    // Called (under the session's lock) with every new token set before it is used.
    void setPersist(std::function<void(const OAuthTokens &)> persist);

    // The token endpoint of `provider` (moved by its TALLYBIRD_<P>_BASE_URL).
    static std::string tokenUrl(CloudProvider provider);
    static const char *displayName(CloudProvider provider);

private:
    void refresh(const std::atomic<bool> *aborted);

    CloudProvider m_provider;
    CloudProviderOAuthConfig m_client;
    HttpTimeouts m_timeouts;
    Clock m_clock;
    mutable std::mutex m_mutex; // one refresh at a time
    OAuthTokens m_tokens;
    bool m_stale = false;
    bool m_ended = false;
    std::function<void(const OAuthTokens &)> m_persist;
};

} // namespace tallybird::core::sync

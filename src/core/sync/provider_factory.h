#pragma once

// Makes the RemoteStore of a sync configuration (WebDAV, Dropbox, Google Drive or OneDrive)
// and the OAuth session of a provider account, with the engine's timeouts. A replacement
// maker (the tests' in-memory stores) takes the place of all providers when set.

#include "oauth_session.h"
#include "records.h"
#include "remote_store.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tallybird::core::sync {

class ProviderFactory
{
public:
    using Maker = std::function<std::unique_ptr<RemoteStore>(const CloudSyncConfig &)>;

    // `stall`: a transfer that moves no byte for this long is given up.
    ProviderFactory(std::chrono::seconds stall, Maker replacement = {});

    // `totalTimeout` bounds every request of the store (0: none). Throws RemoteError(protocol)
    // for an unusable WebDAV endpoint.
    std::unique_ptr<RemoteStore> store(const CloudSyncConfig &config,
                                       const std::shared_ptr<OAuthSession> &session,
                                       std::chrono::seconds totalTimeout = {}) const;
    // The session of an OAuth provider's account, with the client registration `client` gives
    // for the provider; null for WebDAV.
    std::shared_ptr<OAuthSession> session(const CloudSyncConfig &config, OAuthTokens tokens,
                                          const std::function<CloudProviderOAuthConfig(CloudProvider)> &client) const;

private:
    std::chrono::seconds connectTimeout() const;

    std::chrono::seconds m_stall;
    Maker m_replacement;
};

} // namespace tallybird::core::sync

/*
 * Picks the store class for a configuration and passes the engine's stall limit and a derived
 * connect limit into it. For an OAuth provider the caller first gets a session from session() and
 * then hands it to store(); for WebDAV the session is null and store() does not use it.
 */
#include "provider_factory.h"

#include "dropbox_store.h"
#include "gdrive_store.h"
#include "onedrive_store.h"
#include "webdav_store.h"

#include <algorithm>
#include <stdexcept>

namespace tallybird::core::sync {

ProviderFactory::ProviderFactory(std::chrono::seconds stall, Maker replacement)
    : m_stall(stall), m_replacement(std::move(replacement))
{
}

std::chrono::seconds ProviderFactory::connectTimeout() const
{
    // Three stall periods, but at most ten seconds: a stall of 2 s gives 6 s, a stall of 30 s
    // gives 10 s.
    return std::min<std::chrono::seconds>(std::chrono::seconds(10), m_stall * 3);
}

std::unique_ptr<RemoteStore> ProviderFactory::store(const CloudSyncConfig &config,
                                                    const std::shared_ptr<OAuthSession> &session,
                                                    std::chrono::seconds totalTimeout) const
{
    // Comes first, so a replacement receives the configuration alone; the session and the timeouts
    // play no part.
    if (m_replacement)
        return m_replacement(config);
    // Zero stands for no total limit and must stay out of the minimum, or the connect limit would
    // become 0 too. With a stall of 30 s and a total of 4 s, connecting gets 4 s.
    const auto connect = totalTimeout.count() ? std::min(connectTimeout(), totalTimeout) : connectTimeout();
    if (config.provider != CloudProvider::webdav) {
        OAuthStoreSettings s;
        s.session = session;
        s.timeouts.stall = m_stall;
        s.timeouts.connect = connect;
        s.timeouts.total = totalTimeout;
        switch (config.provider) {
        case CloudProvider::dropbox: return std::make_unique<DropboxStore>(std::move(s));
        case CloudProvider::gdrive: return std::make_unique<GDriveStore>(std::move(s));
        case CloudProvider::onedrive: return std::make_unique<OneDriveStore>(std::move(s));
        case CloudProvider::webdav: break;
        }
    }
    WebDavSettings s;
    s.endpoint = config.endpoint;
    s.username = config.username;
    s.password = config.password;
    s.stallTimeout = m_stall;
    s.connectTimeout = connect;
    s.totalTimeout = totalTimeout;
    try {
        return std::make_unique<WebDavStore>(s);
    } catch (const std::invalid_argument &e) {
        // Callers then handle a bad endpoint like other remote errors.
        throw RemoteError(RemoteError::Kind::protocol, e.what());
    }
}

std::shared_ptr<OAuthSession> ProviderFactory::session(const CloudSyncConfig &config, OAuthTokens tokens,
                                                       const std::function<CloudProviderOAuthConfig(CloudProvider)> &client) const
{
    // Returns before client is called, so no registration is needed for WebDAV.
    if (config.provider == CloudProvider::webdav)
        return nullptr;
    HttpTimeouts timeouts;
    timeouts.stall = m_stall;
    timeouts.connect = connectTimeout();
    return std::make_shared<OAuthSession>(config.provider, std::move(tokens), client(config.provider), timeouts);
}

} // namespace tallybird::core::sync

#pragma once

// Common ground of the RemoteStores of the OAuth providers (Dropbox, Google Drive, OneDrive):
// requests carry the session's bearer token; a 401 renews the token once and repeats the
// request; 429/503 become RemoteError(rateLimited) with the server's Retry-After. Requests to
// any other host (download links, upload sessions) go without the token.

#include "http_client.h"
#include "oauth_session.h"
#include "remote_store.h"

#include <memory>
#include <string>

namespace tallybird::core::sync {

struct OAuthStoreSettings
{
    std::shared_ptr<OAuthSession> session;
    HttpTimeouts timeouts;
};

class OAuthStore : public RemoteStore
{
public:
    OAuthStore(CloudProvider provider, OAuthStoreSettings settings);

protected:
    // With the bearer token; 401 twice, 429 and 503 throw.
    HttpResponse call(HttpRequest request);
    // Without any credentials (another host).
    HttpResponse plain(const HttpRequest &request);
    // Throws the RemoteError that `r` stands for.
    [[noreturn]] void fail(const HttpResponse &r, const std::string &what) const;
    const std::string &name() const { return m_name; }

    CloudProvider m_provider;
    std::shared_ptr<OAuthSession> m_session;
    HttpClient m_http;

private:
    std::string m_name;
};

} // namespace tallybird::core::sync

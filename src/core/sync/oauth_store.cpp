/*
 * Sends the requests of the OAuth providers' stores and maps bad statuses to RemoteError. A
 * derived store uses call() for the provider's API, which takes a token from the shared session,
 * and plain() for addresses that must not see it. Statuses that neither handles come back to the
 * store, which interprets them or passes them to fail().
 */
#include "oauth_store.h"

namespace tallybird::core::sync {

OAuthStore::OAuthStore(CloudProvider provider, OAuthStoreSettings settings)
    : m_provider(provider), m_session(std::move(settings.session)), m_http(settings.timeouts, &m_aborted),
      m_name(OAuthSession::displayName(provider))
{
    if (!m_session)
        throw RemoteError(RemoteError::Kind::auth, std::string("Not signed in to ") + m_name + ".");
}

// The request is taken by value because its headers change per attempt. A body it points to must
// outlive both attempts.
HttpResponse OAuthStore::call(HttpRequest request)
{
    const std::size_t plainHeaders = request.headers.size();
    for (int attempt = 0;; ++attempt) {
        const std::string token = m_session->accessToken(&m_aborted);
        // Drops the Authorization header of the previous attempt, so the retry carries only the
        // renewed token.
        request.headers.resize(plainHeaders);
        request.headers.push_back("Authorization: Bearer " + token);
        HttpResponse r = m_http.perform(request);
        if (r.status == 401 && attempt == 0) {
            m_session->rejected(token); // renew once, then try again
            continue;
        }
        if (r.status == 401)
            throw RemoteError(RemoteError::Kind::auth,
                              m_name + " refused the sign-in (HTTP 401); disconnect and log in again.", 401);
        if (r.status == 429 || r.status == 503)
            fail(r, "talking to " + m_name);
        // Redirects, 404, 409 and the like are left to the caller, for whom they may be ordinary
        // answers.
        return r;
    }
}

// Returns every status as it is, including 401 and 429, with no retry.
HttpResponse OAuthStore::plain(const HttpRequest &request)
{
    for (const std::string &h : request.headers)
        if (h.rfind("Authorization:", 0) == 0)
            throw std::logic_error("credentials on a request to another host");
    return m_http.perform(request);
}

void OAuthStore::fail(const HttpResponse &r, const std::string &what) const
{
    using K = RemoteError::Kind;
    const int s = int(r.status);
    const std::string code = " (HTTP " + std::to_string(s) + ")";
    switch (s) {
    case 401:
        throw RemoteError(K::auth, m_name + " refused the sign-in" + code + "; disconnect and log in again.", s);
    case 403:
        throw RemoteError(K::forbidden, m_name + " refused access while " + what + code + ".", s);
    case 404:
        throw RemoteError(K::notFound, "No such folder or file on " + m_name + " while " + what + code + ".", s);
    case 409:
    case 412:
        throw RemoteError(K::conflict, m_name + " reported a conflict while " + what + code + ".", s);
    case 429:
    case 503:
        throw RemoteError(K::rateLimited, m_name + " asks to slow down while " + what + code + "; retrying later.",
                          s, r.retryAfter);
    case 507:
        throw RemoteError(K::full, m_name + " has no space left" + code + ".", s);
    default:
        break;
    }
    // 503 and 507 have already thrown above, so 502 ends here as a server error, while an
    // unhandled 302 falls through to protocol.
    if (s >= 500)
        throw RemoteError(K::server, m_name + " failed while " + what + code + ".", s);
    throw RemoteError(K::protocol, "Unexpected answer from " + m_name + " while " + what + code + ".", s);
}

} // namespace tallybird::core::sync

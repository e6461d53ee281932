/*
 * Hands out a provider's access token and renews it at the token endpoint when it nears its expiry
 * or was refused. A request takes a token from accessToken(), reports a 401 through rejected() and
 * asks again; that second call does the renewal. The token set and the stale and ended flags share
 * one mutex, held through the whole network exchange, so concurrent callers wait and then pick up
 * the same renewed token. Nothing here clears the ended flag, so a new sign-in needs a new session
 * object.
 */
#include "oauth_session.h"

#include "logger.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <chrono>

namespace tallybird::core::sync {

namespace {

constexpr const char *kLog = "core.oauth";
constexpr std::int64_t kRefreshAheadMs = 60'000;

std::int64_t systemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string base64(const std::string &in)
{
    // Base64 makes 4 characters of each started group of 3 bytes, and EVP_EncodeBlock adds a
    // closing NUL, hence the + 1. Five input bytes reserve 4 * 2 + 1 = 9 characters; the call
    // returns 8, and the resize drops the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(in.data()), int(in.size()));
    out.resize(std::size_t(n));
    return out;
}

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

// Without a clock the system clock is used. The client id and secret are trimmed so that a value
// of nothing but white space counts as empty in refresh(), which chooses how to authenticate by
// testing for emptiness.
OAuthSession::OAuthSession(CloudProvider provider, OAuthTokens tokens, CloudProviderOAuthConfig client,
                           HttpTimeouts timeouts, Clock clock)
    : m_provider(provider), m_client(std::move(client)), m_timeouts(timeouts),
      m_clock(clock ? std::move(clock) : Clock(systemMs)), m_tokens(std::move(tokens))
{
    m_client.clientId = trimmed(m_client.clientId);
    m_client.clientSecret = trimmed(m_client.clientSecret);
}

const char *OAuthSession::displayName(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::gdrive: return "Google Drive";
    case CloudProvider::dropbox: return "Dropbox";
    case CloudProvider::onedrive: return "OneDrive";
    case CloudProvider::webdav: break;
    }
    return "WebDAV";
}

// Throws for WebDAV, and also when providerUrl() refuses the override variable, so refresh() can
// fail here before anything is sent.
std::string OAuthSession::tokenUrl(CloudProvider provider)
{
    switch (provider) {
    case CloudProvider::gdrive:
        return providerUrl("https://oauth2.googleapis.com", "/token", "TALLYBIRD_GDRIVE_BASE_URL");
    case CloudProvider::dropbox:
        return providerUrl("https://api.dropboxapi.com", "/oauth2/token", "TALLYBIRD_DROPBOX_BASE_URL");
    case CloudProvider::onedrive:
        return providerUrl("https://login.microsoftonline.com", "/common/oauth2/v2.0/token",
                           "TALLYBIRD_ONEDRIVE_BASE_URL");
    case CloudProvider::webdav:
        break;
    }
    throw RemoteError(RemoteError::Kind::protocol, "WebDAV does not use OAuth.");
}

// The callback runs while refresh() holds m_mutex, which is not recursive: it must not call back
// into tokens(), ended() or accessToken() of this session.
void OAuthSession::setPersist(std::function<void(const OAuthTokens &)> persist)
{
    std::lock_guard lock(m_mutex);
    m_persist = std::move(persist);
}

OAuthTokens OAuthSession::tokens() const
{
    std::lock_guard lock(m_mutex);
    return m_tokens;
}

bool OAuthSession::ended() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

void OAuthSession::rejected(const std::string &token)
{
    std::lock_guard lock(m_mutex);
    // Comparing tokens keeps a late 401 from forcing a second renewal. If two requests were sent
    // with token A and the first has already led to token B, the second rejected(A) no longer
    // matches and is ignored.
    if (token == m_tokens.accessToken)
        m_stale = true;
}

std::string OAuthSession::accessToken(const std::atomic<bool> *aborted)
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        throw RemoteError(RemoteError::Kind::auth, kSignInExpired, 401);
    // An expiry of 0 means unknown and never counts as expiring. With an expiry of 1,000,000 ms, a
    // clock at 940,000 triggers the renewal and one at 939,999 does not.
    const bool expiring = m_tokens.expiresAtMs > 0 && m_clock() + kRefreshAheadMs >= m_tokens.expiresAtMs;
    if (m_stale || expiring || m_tokens.accessToken.empty())
        refresh(aborted);
    return m_tokens.accessToken;
}

void OAuthSession::refresh(const std::atomic<bool> *aborted)
{
    using K = RemoteError::Kind;
    const std::string name = displayName(m_provider);
    if (m_tokens.refreshToken.empty()) {
        // Without a refresh token the access token is all there is.
        m_ended = true;
        throw RemoteError(K::auth, kSignInExpired, 401);
    }
    // Unlike a missing refresh token, this leaves the session open, so each later call that needs
    // a renewal gets this same error.
    if (m_client.clientId.empty())
        throw RemoteError(K::auth, "No OAuth client registration for " + name +
                                       " is configured; the access token cannot be renewed.");
    std::vector<std::pair<std::string, std::string>> form{{"grant_type", "refresh_token"},
                                                          {"refresh_token", m_tokens.refreshToken}};
    HttpRequest req;
    req.method = "POST";
    req.url = tokenUrl(m_provider);
    req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    // A client without a secret names itself in the form body; one with a secret puts both values
    // in the Basic header instead, and client_id stays out of the form.
    if (m_client.clientSecret.empty())
        form.emplace_back("client_id", m_client.clientId);
    else
        // Client credentials are form-encoded before Basic encoding (RFC 6749, 2.3.1), as the
        // app's login does.
        req.headers.push_back("Authorization: Basic " +
                              base64(urlEncode(m_client.clientId) + ":" + urlEncode(m_client.clientSecret)));
    req.textBody = formEncode(form);
    req.maxBytes = 256 * 1024;
    req.totalTimeout = std::chrono::seconds(30);
    HttpClient http(m_timeouts, aborted);
    const std::int64_t sentAt = m_clock();
    const HttpResponse r = http.perform(req);
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(r.text());
    } catch (const nlohmann::json::exception &) {
        // An unreadable body, such as an HTML error page, becomes null so that the status checks
        // below still decide which error is reported.
        answer = nullptr;
    }
    const std::string error = answer.is_object() && answer.value("error", nlohmann::json()).is_string()
                                  ? answer["error"].get<std::string>()
                                  : std::string();
    if (r.status == 400 || r.status == 401) {
        // An answer without an error code counts as a refused grant too. Any other code, such as
        // invalid_request, is reported as a protocol error and does not end the session.
        if (error == "invalid_grant" || error == "invalid_client" || error == "unauthorized_client" ||
            error.empty()) {
            // The grant is gone (revoked, expired, password changed, app removed): asking again
            // would not help and would only hammer the token endpoint.
            m_ended = true;
            logWarning(kLog, name + " refused to renew the sign-in (" + (error.empty() ? "HTTP " + std::to_string(r.status) : error) + ")");
            throw RemoteError(K::auth, kSignInExpired, int(r.status));
        }
        throw RemoteError(K::protocol, name + " refused to renew the sign-in (" + error + ").", int(r.status));
    }
    // Busy and server errors leave m_ended and m_stale as they were, so the next accessToken()
    // tries the renewal again.
    if (r.status == 429 || r.status == 503)
        throw RemoteError(K::rateLimited, name + " is busy renewing the sign-in; retrying later.",
                          int(r.status), r.retryAfter);
    if (r.status >= 500)
        throw RemoteError(K::server, name + "'s sign-in service failed (HTTP " + std::to_string(r.status) + ").",
                          int(r.status));
    if (r.status != 200 || !answer.is_object() || !answer.value("access_token", nlohmann::json()).is_string() ||
        answer["access_token"].get<std::string>().empty())
        throw RemoteError(K::protocol, name + "'s sign-in service gave an unusable answer (HTTP " +
                                           std::to_string(r.status) + ").",
                          int(r.status));
    // Starting from the current set keeps the old refresh token when the answer brings no new one.
    OAuthTokens next = m_tokens;
    next.accessToken = answer["access_token"].get<std::string>();
    if (answer.contains("refresh_token") && answer["refresh_token"].is_string() &&
        !answer["refresh_token"].get<std::string>().empty())
        next.refreshToken = answer["refresh_token"].get<std::string>();
    // Accepts a whole number or a numeric string; anything else stays 0, which is stored as an
    // unknown expiry. Sent at 1,000,000 ms, a lifetime of 3600 s expires at 4,600,000. The cap of
    // 366 days also keeps the multiplication by 1000 from overflowing.
    std::int64_t expiresIn = 0;
    if (answer.contains("expires_in")) {
        const auto &e = answer["expires_in"];
        if (e.is_number_integer())
            expiresIn = e.get<std::int64_t>();
        else if (e.is_string())
            expiresIn = std::strtoll(e.get<std::string>().c_str(), nullptr, 10);
    }
    // Lifetime counted from when the request left, on this device's clock only.
    next.expiresAtMs = expiresIn > 0 ? sentAt + std::min<std::int64_t>(expiresIn, 366 * 86400) * 1000 : 0;
    // A rotated refresh token replaces the old one for good: commit it before anything uses
    // the new access token.
    if (m_persist) {
        // A failed store is only logged: the renewed tokens still take effect in memory, since the
        // provider may already have dropped the old ones.
        try {
            m_persist(next);
        } catch (const std::exception &e) {
            logWarning(kLog, std::string("could not store the renewed sign-in: ") + e.what());
        }
    }
    m_tokens = std::move(next);
    // Reached only after a successful renewal; every earlier throw leaves the flag set.
    m_stale = false;
    logInfo(kLog, name + " sign-in renewed");
}

} // namespace tallybird::core::sync

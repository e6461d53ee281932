#pragma once

// One HTTP request at a time over libcurl: the one transfer path of every remote store (the
// cloud providers' JSON and content APIs, and WebDAV). Redirects are not followed unless a
// request asks for it: a caller that expects one reads `location` and decides what the next
// request carries (a provider's download link on another host gets no Authorization header).
// A client may hold a user name and password (Basic or Digest, as the server asks), which
// go only to the host a request names, never after a redirect elsewhere. Nothing here logs;
// headers and bodies may hold tokens and passwords.

#include "remote_store.h"
#include "wire.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tallybird::core::sync {

struct HttpRequest
{
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;          // "Name: value"
    const wire::Bytes *body = nullptr;         // request body, when there is one
    std::size_t bodyOffset = 0, bodyLength = 0; // the part of `body` sent (0 length = all of it)
    std::string textBody;                      // used when `body` is null
    std::size_t maxBytes = std::size_t(4) << 20;
    // A body over maxBytes comes back cut at maxBytes (with tooLarge) instead of failing.
    bool keepPartial = false;
    // Redirects followed (http and https only); 0: none, the answer is the redirect.
    int maxRedirects = 0;
    std::chrono::seconds totalTimeout{0};
};

struct HttpResponse
{
    long status = 0;
    wire::Bytes body;
    std::map<std::string, std::string> headers; // lower-case names, last value wins
    int retryAfter = 0;                         // seconds, from Retry-After (capped at 1 h)
    bool tooLarge = false;

    std::string header(const std::string &lowerName) const;
    std::string text() const { return std::string(body.begin(), body.end()); }
};

struct HttpTimeouts
{
    std::chrono::seconds connect{10};
    std::chrono::seconds stall{30}; // no byte moved for this long: given up
    std::chrono::seconds total{0};  // whole request; 0 = none
};

class HttpClient
{
public:
    explicit HttpClient(HttpTimeouts timeouts, const std::atomic<bool> *aborted);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // Throws RemoteError for transport failures (network, timeout, tls, aborted, a body over
    // maxBytes); any HTTP status is a response.
    HttpResponse perform(const HttpRequest &request);

    void setTotalTimeout(std::chrono::seconds total) { m_timeouts.total = total; }
    // Sent with every later request, Basic or Digest as the server asks; once the server has
    // shown it takes Basic only, Basic goes out at once. Empty both: none.
    void setCredentials(std::string username, std::string password);

private:
    HttpTimeouts m_timeouts;
    const std::atomic<bool> *m_aborted;
    void *m_curl = nullptr;
    std::string m_username;
    std::string m_password;
    long m_authMask = 0; // libcurl's CURLAUTH_* bits offered; 0: no credentials
    std::mutex m_mutex;
};

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string urlEncode(std::string_view text);
// application/x-www-form-urlencoded pairs.
std::string formEncode(const std::vector<std::pair<std::string, std::string>> &pairs);
// Seconds from a Retry-After value (delta seconds or an HTTP date), capped at 1 h; 0 if unreadable.
int parseRetryAfter(const std::string &value);
// "2015-05-12T15:50:38Z" / "2015-05-12T15:50:38.123Z" -> ms since the epoch, 0 when unreadable.
std::int64_t parseIsoTime(const std::string &text);

// The URL of one of a provider's published endpoints: `published` is "https://host", `path`
// the published path. When `variable` (TALLYBIRD_<P>_BASE_URL) is set, its scheme, host and
// port replace the published ones; it must be https, or http on a loopback address, so that a
// stray value can never send tokens elsewhere. Throws RemoteError(protocol) otherwise.
std::string providerUrl(const char *published, const std::string &path, const char *variable);

} // namespace tallybird::core::sync

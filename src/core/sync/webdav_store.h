#pragma once

// RemoteStore over WebDAV (RFC 4918) through HttpClient: PROPFIND for listings, GET, PUT with
// If-None-Match / If-Match, MKCOL and DELETE. The space lives in "<endpoint>/Tallybird/".
//
// Basic and Digest authentication; credentials are sent only to the endpoint's own host
// (never forwarded on a redirect to another host) and never logged. Only http and https
// endpoints are accepted, redirects (at most 5) included.

#include "http_client.h"
#include "remote_store.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tallybird::core::sync {

struct WebDavSettings
{
    std::string endpoint;
    std::string username;
    std::string password;
    std::chrono::seconds connectTimeout{10};
    // A transfer that moves no byte for this long is given up (a stalled server).
    std::chrono::seconds stallTimeout{30};
    // Upper bound for one whole request; 0 means none (large entries take their time).
    std::chrono::seconds totalTimeout{0};
};

class WebDavStore final : public RemoteStore
{
public:
    // Throws std::invalid_argument with a readable text when the endpoint is unusable.
    explicit WebDavStore(WebDavSettings settings);
    ~WebDavStore() override;

    // The endpoint as it will be used ("http://host/dav/"), or the reason it is refused.
    static std::string normalisedEndpoint(const std::string &endpoint);

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<RemoteListing> list(const std::string &folder,
                                      std::size_t maxEntries = kWholeListing) override;
    std::optional<RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition,
             const std::string &tag) override;
    void remove(const std::string &path) override;

private:
    HttpRequest request(const char *method, std::string url) const;
    std::string urlFor(const std::string &path, bool folder) const;
    [[noreturn]] void fail(const HttpResponse &r, const std::string &what) const;

    WebDavSettings m_settings;
    std::string m_base; // endpoint with a trailing '/'
    HttpClient m_http;  // one request at a time
};

// Parses a PROPFIND multistatus body: every response except the one for `selfHref`'s folder.
// Throws RemoteError(protocol) when the body is not a multistatus document.
RemoteListing parseMultistatus(std::string_view body, const std::string &requestPath);

// The length of `body` up to the end of its last complete <response> element (0 when there is
// none): where a listing cut off at its size cap can still be read.
std::size_t completeResponsesLength(std::string_view body);

// "Tue, 15 Dec 2026 10:30:58 GMT" -> ms since the epoch, 0 when unreadable.
std::int64_t parseHttpDate(const std::string &text);

} // namespace tallybird::core::sync

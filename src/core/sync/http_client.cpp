/*
 * Runs single HTTP requests over a reused libcurl easy handle and turns the outcome into an
 * HttpResponse or a RemoteError. perform() keeps a Transfer on its stack and gives its address to
 * the callbacks: onHeader records status and headers and sizes the body buffer, onBody appends
 * within the cap, onRead and onSeek supply the upload, and onProgress polls the abort flag. The
 * mutex covers handle, credentials and the whole transfer, so calls on one client queue up. The
 * free functions encode URL and form text, read server times and build provider endpoint
 * addresses.
 */
#include "http_client.h"

#include "webdav_store.h" // parseHttpDate

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tallybird::core::sync {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// State shared by the callbacks of one transfer. It owns nothing: response, upload bytes and abort
// flag must stay alive until curl_easy_perform returns.
struct Transfer
{
    HttpResponse *response;
    std::size_t maxBytes;
    const std::uint8_t *upload = nullptr;
    std::size_t uploadSize = 0;
    std::size_t uploadPos = 0;
    const std::atomic<bool> *aborted;
};

// A body of announced length is received into one buffer of that size (within the cap): a
// large file is then held once, not regrown and copied on the way in.
void reserveBody(Transfer &t, const std::string &contentLength)
{
    // Relies on the status line having been read before Content-Length. Redirects and error
    // answers reserve nothing, since their bodies are not the file asked for.
    if (t.response->status < 200 || t.response->status >= 300)
        return;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(contentLength.c_str(), &end, 10);
    if (end == contentLength.c_str() || *end || n == 0)
        return;
    // The minimum is taken before narrowing to size_t, so a huge announced length reserves no more
    // than maxBytes. The length is only a hint; onBody still enforces the cap.
    t.response->body.reserve(std::size_t(std::min<unsigned long long>(n, t.maxBytes)));
}

size_t onBody(char *ptr, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    if (t->response->status >= 300) {
        // An error answer: the caller's cap is for files; keep a bounded part for diagnosis.
        const size_t keep = std::min(len, size_t(64 * 1024) - std::min(t->response->body.size(), size_t(64 * 1024)));
        // With 60 KiB held and a 10 KiB chunk arriving, 4 KiB is kept; once 64 KiB is reached,
        // nothing more is added. The full length is returned all the same, because libcurl takes a
        // smaller count as a write failure.
        t->response->body.insert(t->response->body.end(), reinterpret_cast<std::uint8_t *>(ptr),
                                 reinterpret_cast<std::uint8_t *>(ptr) + keep);
        return len;
    }
    if (t->response->body.size() + len > t->maxBytes) {
        // Returning 0 makes libcurl stop with CURLE_WRITE_ERROR; tooLarge is what lets perform()
        // tell this stop from another write failure.
        t->response->tooLarge = true;
        return 0;
    }
    t->response->body.insert(t->response->body.end(), reinterpret_cast<std::uint8_t *>(ptr),
                             reinterpret_cast<std::uint8_t *>(ptr) + len);
    return len;
}

size_t onHeader(char *ptr, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    std::string_view line(ptr, len);
    // One perform can see several responses, for instance a 401 challenge or a followed redirect
    // before the final answer. Each status line wipes what the previous one left, so only the last
    // response is reported. In "HTTP/1.1 200 OK" the three characters after the first space give
    // 200.
    if (line.rfind("HTTP/", 0) == 0) { // a new response (100 Continue)
        const auto space = line.find(' ');
        t->response->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t->response->headers.clear();
        t->response->retryAfter = 0;
        t->response->body.clear();
        return len;
    }
    // The blank line that ends the headers has no colon and is passed over here. Only the first
    // colon splits, so values such as URLs keep theirs.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return len;
    const std::string key = lower(std::string(line.substr(0, colon)));
    const std::string value = trim(line.substr(colon + 1));
    t->response->headers[key] = value;
    if (key == "content-length")
        reserveBody(*t, value);
    if (key == "retry-after")
        t->response->retryAfter = parseRetryAfter(value);
    return len;
}

// Copies the next piece of the upload; once uploadPos reaches uploadSize it returns 0, which
// libcurl reads as the end of the body.
size_t onRead(char *buffer, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = std::min(t->uploadSize - t->uploadPos, size * n);
    std::memcpy(buffer, t->upload + t->uploadPos, len);
    t->uploadPos += len;
    return len;
}

// libcurl calls this to rewind the body when it must be sent again, as after an authentication
// challenge. Only absolute offsets from 0 up to and including uploadSize are accepted, which keeps
// the subtraction in onRead from underflowing.
int onSeek(void *user, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(user);
    if (origin != SEEK_SET || offset < 0 || std::size_t(offset) > t->uploadSize)
        return CURL_SEEKFUNC_FAIL;
    t->uploadPos = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
}

// A nonzero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
// throwTransferError reports as aborted.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *flag = static_cast<Transfer *>(user)->aborted;
    return flag && flag->load() ? 1 : 0;
}

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Turns a failed libcurl transfer (its CURLcode, the CURLOPT_ERRORBUFFER text, and whether the
// body went over its cap) into the RemoteError the engine reports.
[[noreturn]] void throwTransferError(CURLcode rc, const char *errorBuffer, bool tooLarge)
{
    using K = RemoteError::Kind;
    const std::string detail = errorBuffer && errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
        throw RemoteError(K::aborted, "Sync was stopped.");
    case CURLE_OPERATION_TIMEDOUT:
        throw RemoteError(K::timeout, "The server did not answer in time (" + detail + ").");
    // Without tooLarge a write error leaves the switch and becomes the general network error
    // below.
    case CURLE_WRITE_ERROR:
        if (tooLarge)
            throw RemoteError(K::protocol, "A file on the server is larger than allowed.");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        throw RemoteError(K::tls, "TLS certificate problem: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
        throw RemoteError(K::network, "The server's host name could not be resolved: " + detail);
    case CURLE_COULDNT_CONNECT:
        throw RemoteError(K::network, "Cannot connect to the server: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        throw RemoteError(K::protocol, "The server sent or redirected to an address that is not http or https.");
    case CURLE_TOO_MANY_REDIRECTS:
        throw RemoteError(K::protocol, "The server redirects too often.");
    default:
        break;
    }
    throw RemoteError(K::network, "Network error: " + detail);
}

bool isLoopbackHost(std::string host)
{
    host = lower(host);
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

} // namespace

std::string HttpResponse::header(const std::string &lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

int parseRetryAfter(const std::string &value)
{
    char *end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    // strtol leaves *end at the terminator for an empty string too, hence the separate check.
    // "120" gives 120 and "7200" is cut to 3600.
    if (!value.empty() && !*end && v >= 0)
        return int(std::min<long>(v, 3600));
    if (const std::int64_t at = parseHttpDate(value)) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // Rounds up so that the wait does not end before the given moment: 1500 ms ahead gives
        // (1500 + 999) / 1000 = 2 s. A date already past gives 0.
        return int(std::clamp<std::int64_t>((at - now + 999) / 1000, 0, 3600));
    }
    return 0;
}

// Checks the fields, then rewrites them as an HTTP date so that parseHttpDate does the calendar
// arithmetic. Scanning stops after the seconds, so 15:50:38.123Z counts as 15:50:38.
std::int64_t parseIsoTime(const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    // The month check must come before kMonths[mo - 1] is read. Second 60 is let through for leap
    // seconds.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return 0;
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    // The weekday is written as Mon whatever the date, so this depends on parseHttpDate not
    // checking it against the day.
    std::snprintf(buf, sizeof buf, "Mon, %02d %s %04d %02d:%02d:%02d GMT", d, kMonths[mo - 1], y, h, mi, s);
    return parseHttpDate(buf);
}

std::string urlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: bytes above 127 would otherwise be negative and index outside
    // kHex. A UTF-8 é (C3 A9) becomes %C3%A9.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Keeps the order and any duplicates of the pairs. A space comes out as %20 rather than +, because
// urlEncode does the escaping.
std::string formEncode(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    for (const auto &[k, v] : pairs) {
        if (!out.empty())
            out.push_back('&');
        out += urlEncode(k) + "=" + urlEncode(v);
    }
    return out;
}

std::string providerUrl(const char *published, const std::string &path, const char *variable)
{
    const char *raw = std::getenv(variable);
    const std::string base = raw ? trim(raw) : std::string();
    // A variable that is unset, empty or only whitespace leaves the published host in force.
    if (base.empty())
        return std::string(published) + path;
    const std::string refused = std::string(variable) +
                                " must be an https URL, or an http URL on a loopback address.";
    std::unique_ptr<CURLU, void (*)(CURLU *)> u(curl_url(), curl_url_cleanup);
    // With no flags set, libcurl refuses text that has no scheme, so "localhost:8080" alone is not
    // guessed to be http.
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        throw RemoteError(RemoteError::Kind::protocol, refused);
    auto part = [&](CURLUPart which) {
        char *p = nullptr;
        std::string out;
        if (curl_url_get(u.get(), which, &p, 0) == CURLUE_OK && p)
            out = p;
        curl_free(p);
        return out;
    };
    const std::string scheme = lower(part(CURLUPART_SCHEME));
    const std::string host = part(CURLUPART_HOST);
    const std::string port = part(CURLUPART_PORT);
    if (host.empty() || !part(CURLUPART_USER).empty() ||
        !(scheme == "https" || (scheme == "http" && isLoopbackHost(host))))
        throw RemoteError(RemoteError::Kind::protocol, refused);
    return scheme + "://" + host + (port.empty() ? std::string() : ":" + port) + path;
}

HttpClient::HttpClient(HttpTimeouts timeouts, const std::atomic<bool> *aborted)
    : m_timeouts(timeouts), m_aborted(aborted)
{
    // A function-local static, so libcurl's global setup runs once, before the first handle, even
    // when clients are created on several threads.
    static CurlGlobal global;
    m_curl = curl_easy_init();
    if (!m_curl)
        throw std::runtime_error("cannot create a network handle");
}

HttpClient::~HttpClient()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

void HttpClient::setCredentials(std::string username, std::string password)
{
    std::lock_guard lock(m_mutex);
    // Worked out before the strings are moved from. New credentials bring back both schemes,
    // undoing an earlier narrowing to Basic by perform().
    m_authMask = username.empty() && password.empty() ? 0 : long(CURLAUTH_BASIC | CURLAUTH_DIGEST);
    m_username = std::move(username);
    m_password = std::move(password);
}

HttpResponse HttpClient::perform(const HttpRequest &req)
{
    using K = RemoteError::Kind;
    std::lock_guard lock(m_mutex);
    if (m_aborted && m_aborted->load())
        throw RemoteError(K::aborted, "Sync was stopped.");
    CURL *c = static_cast<CURL *>(m_curl);
    // Clears the options of the previous request but keeps open connections for reuse. Every
    // option therefore has to be set again below.
    curl_easy_reset(c);
    HttpResponse resp;
    Transfer t{&resp, req.maxBytes, nullptr, 0, 0, m_aborted};
    if (req.body) {
        t.upload = req.body->data() + req.bodyOffset;
        // For a 10-byte body, offset 4 and length 0 send the last 6 bytes. The caller must keep
        // offset plus length within the body, as nothing here checks it.
        t.uploadSize = req.bodyLength ? req.bodyLength : req.body->size() - req.bodyOffset;
    } else {
        t.upload = reinterpret_cast<const std::uint8_t *>(req.textBody.data());
        t.uploadSize = req.textBody.size();
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.maxRedirects > 0 ? 1L : 0L);
    if (req.maxRedirects > 0) {
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(req.maxRedirects));
    }
    // Credentials stay with the request's host: never sent after a redirect elsewhere.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    if (m_authMask) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, m_authMask);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.c_str());
    }
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(m_timeouts.connect.count()));
    // Together with the next option this gives up once the speed stays below 1 byte per second for
    // the stall time; it surfaces as a timeout.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(m_timeouts.stall.count()));
    // A request's own limit replaces the client's; when both are 0 only the connect and stall
    // limits apply.
    const auto total = req.totalTimeout.count() ? req.totalTimeout : m_timeouts.total;
    if (total.count())
        curl_easy_setopt(c, CURLOPT_TIMEOUT, long(total.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tallybird-sync/1");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // libcurl calls onProgress only while this is 0, so stopping a running transfer depends on it.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    struct curl_slist *headers = nullptr;
    for (const std::string &h : req.headers)
        headers = curl_slist_append(headers, h.c_str());
    // A name with no value removes the header libcurl would add itself, so uploads do not wait for
    // a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    const bool hasBody = req.body || !req.textBody.empty();
    if (req.method == "GET" && !hasBody) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // Every other method sends its body (possibly empty) through the read callback.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        // UPLOAD on its own would send PUT; this replaces the method word while the body still
        // goes through onRead.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.uploadSize));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(c);
    // The list must live until the transfer is over, and is freed here, ahead of the throw below.
    curl_slist_free_all(headers);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    // Only an answer below 400 shows that the credentials were accepted. If Digest was offered as
    // well, or no challenge came, the mask stays as it is.
    if (rc == CURLE_OK && m_authMask == long(CURLAUTH_BASIC | CURLAUTH_DIGEST) && resp.status < 400) {
        // Once the server has told which scheme it takes, send that one straight away.
        long offered = 0;
        curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered);
        if (offered == long(CURLAUTH_BASIC))
            m_authMask = CURLAUTH_BASIC;
    }
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && resp.tooLarge && req.keepPartial))
        return resp;
    throwTransferError(rc, errbuf, resp.tooLarge);
}

} // namespace tallybird::core::sync

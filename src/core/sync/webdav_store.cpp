#include "webdav_store.h"

#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

std::string percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string xmlUnescape(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const auto semi = s.find(';', i);
        if (semi == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const std::string_view ent = s.substr(i + 1, semi - i - 1);
        if (ent == "amp") out.push_back('&');
        else if (ent == "lt") out.push_back('<');
        else if (ent == "gt") out.push_back('>');
        else if (ent == "quot") out.push_back('"');
        else if (ent == "apos") out.push_back('\'');
        else {
            out.append(s.substr(i, semi - i + 1));
        }
        i = semi;
    }
    return out;
}

// The path part of an href or URL, decoded, without a trailing '/'.
std::string hrefPath(std::string_view href)
{
    std::string_view h = href;
    if (const auto scheme = h.find("://"); scheme != std::string_view::npos) {
        const auto slash = h.find('/', scheme + 3);
        h = slash == std::string_view::npos ? std::string_view("/") : h.substr(slash);
    }
    std::string p = percentDecode(h);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

int monthIndex(std::string_view m)
{
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (m == kMonths[i])
            return i + 1;
    return 0;
}

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

} // namespace

std::int64_t parseHttpDate(const std::string &text)
{
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    char wd[4] = {}, mon[4] = {}, zone[4] = {};
    int day = 0, year = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wd, &day, mon, &year, &h, &mi, &sec,
                    zone) != 8)
        return 0;
    const int m = monthIndex(mon);
    if (!m || day < 1 || day > 31 || year < 1970 || year > 9999 || h > 23 || mi > 59 || sec > 60 ||
        h < 0 || mi < 0 || sec < 0)
        return 0;
    const std::int64_t days = daysFromCivil(year, unsigned(m), unsigned(day));
    return ((days * 24 + h) * 60 + mi) * 60000 + std::int64_t(sec) * 1000;
}

std::size_t completeResponsesLength(std::string_view body)
{
    // The last "</response>" or "</prefix:response>".
    for (std::size_t end = body.rfind("response>"); end != std::string_view::npos && end > 0;
         end = body.rfind("response>", end - 1)) {
        const std::size_t open = body.rfind('<', end);
        if (open == std::string_view::npos)
            return 0;
        const std::string_view prefix = body.substr(open + 1, end - open - 1);
        if (!prefix.empty() && prefix[0] == '/' &&
            (prefix.size() == 1 ||
             (prefix.back() == ':' && prefix.find_first_of(" \t\r\n<>/", 1) == std::string_view::npos)))
            return end + std::strlen("response>");
    }
    return 0;
}

RemoteListing parseMultistatus(std::string_view body, const std::string &requestPath)
{
    RemoteListing out;
    if (body.find("multistatus") == std::string::npos)
        throw RemoteError(RemoteError::Kind::protocol,
                          "The server's folder listing is not a WebDAV answer.");
    const std::string self = hrefPath(requestPath);
    struct Current
    {
        std::string href;
        RemoteEntry entry;
    };
    std::optional<Current> cur;
    std::string textOf; // local name of the element whose text we collect
    std::size_t pos = 0;
    int responses = 0;
    while ((pos = body.find('<', pos)) != std::string::npos) {
        const auto close = body.find('>', pos);
        if (close == std::string::npos)
            throw RemoteError(RemoteError::Kind::protocol, "The server's folder listing is truncated.");
        std::string_view tag(body.data() + pos + 1, close - pos - 1);
        pos = close + 1;
        if (tag.empty() || tag[0] == '?' || tag[0] == '!')
            continue;
        const bool closing = tag[0] == '/';
        if (closing)
            tag.remove_prefix(1);
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (const auto colon = name.find(':'); colon != std::string_view::npos)
            name = name.substr(colon + 1);
        if (name == "response") {
            if (!closing && !selfClosing) {
                cur.emplace();
            } else if (closing && cur) {
                ++responses;
                if (cur->href.empty())
                    throw RemoteError(RemoteError::Kind::protocol,
                                      "The server's folder listing has an entry without a name.");
                const std::string path = hrefPath(cur->href);
                if (path != self) {
                    const auto slash = path.rfind('/');
                    cur->entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
                    if (!cur->entry.name.empty())
                        out.entries.push_back(std::move(cur->entry));
                }
                cur.reset();
            }
            continue;
        }
        if (!cur)
            continue;
        if (name == "collection" && !closing) {
            cur->entry.isFolder = true;
            continue;
        }
        if (closing || selfClosing)
            continue;
        if (name == "href" || name == "getetag" || name == "getlastmodified" ||
            name == "getcontentlength") {
            const auto end = body.find('<', pos);
            if (end == std::string::npos)
                throw RemoteError(RemoteError::Kind::protocol, "The server's folder listing is truncated.");
            const std::string value = trim(xmlUnescape(body.substr(pos, end - pos)));
            if (name == "href")
                cur->href = value;
            else if (name == "getetag")
                cur->entry.tag = value;
            else if (name == "getlastmodified")
                cur->entry.modifiedMs = parseHttpDate(value);
            else {
                char *endp = nullptr;
                const long long n = std::strtoll(value.c_str(), &endp, 10);
                if (value.empty())
                    continue; // reported empty for folders by some servers
                if (*endp || n < 0)
                    throw RemoteError(RemoteError::Kind::protocol,
                                      "The server's folder listing has an unreadable file size.");
                cur->entry.size = n;
            }
        }
    }
    if (responses == 0)
        throw RemoteError(RemoteError::Kind::protocol, "The server's folder listing is empty or truncated.");
    return out;
}

struct WebDavStore::Request
{
    const char *method = "GET";
    std::string url;
    std::vector<std::string> headers;
    const wire::Bytes *upload = nullptr; // PUT body
    std::string textBody;                // PROPFIND body
    std::size_t maxBytes = std::size_t(1) << 20;
    // A body over maxBytes is handed back cut at maxBytes (with tooLarge) instead of failing.
    bool keepPartial = false;
    std::chrono::seconds totalTimeout{0};
};

struct WebDavStore::Response
{
    long status = 0;
    wire::Bytes body;
    std::string etag;
    std::string date;
    int retryAfter = 0;
    bool tooLarge = false;
};

namespace {

struct Transfer
{
    WebDavStore::Response *response;
    std::size_t maxBytes;
    const wire::Bytes *upload;
    std::size_t uploadPos = 0;
    const std::atomic<bool> *aborted;
};

// A body of announced length is received into one buffer of that size (within the cap): a
// large file is then held once, not regrown and copied on the way in.
void reserveBody(Transfer &t, const std::string &contentLength)
{
    if (t.response->status < 200 || t.response->status >= 300)
        return;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(contentLength.c_str(), &end, 10);
    if (end == contentLength.c_str() || *end || n == 0)
        return;
    t.response->body.reserve(std::size_t(std::min<unsigned long long>(n, t.maxBytes)));
}

size_t onBody(char *ptr, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    if (t->response->status >= 300) {
        // An error answer: the caller's cap is for files; keep a bounded part for diagnosis.
        const size_t keep = std::min(len, size_t(64 * 1024) - std::min(t->response->body.size(), size_t(64 * 1024)));
        t->response->body.insert(t->response->body.end(), reinterpret_cast<std::uint8_t *>(ptr),
                                 reinterpret_cast<std::uint8_t *>(ptr) + keep);
        return len;
    }
    if (t->response->body.size() + len > t->maxBytes) {
        t->response->tooLarge = true;
        return 0; // stops the transfer with CURLE_WRITE_ERROR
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
    if (line.rfind("HTTP/", 0) == 0) { // a new response (redirect, auth challenge, 100)
        const auto space = line.find(' ');
        t->response->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t->response->etag.clear();
        t->response->retryAfter = 0;
        t->response->body.clear();
        return len;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return len;
    const std::string key = lower(std::string(line.substr(0, colon)));
    const std::string value = trim(line.substr(colon + 1));
    if (key == "content-length")
        reserveBody(*t, value);
    if (key == "etag")
        t->response->etag = value;
    else if (key == "date")
        t->response->date = value;
    else if (key == "retry-after")
        t->response->retryAfter = parseRetryAfter(value);
    return len;
}

size_t onRead(char *buffer, size_t size, size_t n, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t left = t->upload->size() - t->uploadPos;
    const size_t len = std::min(left, size * n);
    std::memcpy(buffer, t->upload->data() + t->uploadPos, len);
    t->uploadPos += len;
    return len;
}

int onSeek(void *user, curl_off_t offset, int origin)
{
    auto *t = static_cast<Transfer *>(user);
    if (origin != SEEK_SET || offset < 0 || std::size_t(offset) > t->upload->size())
        return CURL_SEEKFUNC_FAIL;
    t->uploadPos = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer *>(user)->aborted->load() ? 1 : 0;
}

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

std::string WebDavStore::normalisedEndpoint(const std::string &raw)
{
    const std::string endpoint = trim(raw);
    if (endpoint.empty())
        throw std::invalid_argument("The WebDAV endpoint is empty.");
    CURLU *u = curl_url();
    std::unique_ptr<CURLU, void (*)(CURLU *)> guard(u, curl_url_cleanup);
    if (curl_url_set(u, CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("The WebDAV endpoint is not a valid URL.");
    char *scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        throw std::invalid_argument("The WebDAV endpoint is not a valid URL.");
    const std::string s = lower(scheme);
    curl_free(scheme);
    if (s != "http" && s != "https")
        throw std::invalid_argument("The WebDAV endpoint must start with http:// or https://.");
    char *user = nullptr;
    if (curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK) {
        curl_free(user);
        throw std::invalid_argument(
            "Put the user name and password in their own fields, not in the endpoint.");
    }
    char *host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
        curl_free(host);
        throw std::invalid_argument("The WebDAV endpoint has no host name.");
    }
    curl_free(host);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    char *full = nullptr;
    curl_url_get(u, CURLUPART_URL, &full, 0);
    std::string out = full ? full : endpoint;
    curl_free(full);
    if (out.back() != '/')
        out.push_back('/');
    return out;
}

WebDavStore::WebDavStore(WebDavSettings settings) : m_settings(std::move(settings))
{
    static CurlGlobal global;
    m_base = normalisedEndpoint(m_settings.endpoint);
    m_curl = curl_easy_init();
    if (!m_curl)
        throw std::runtime_error("cannot create a network handle");
    m_authMask = m_settings.username.empty() && m_settings.password.empty()
                     ? 0
                     : long(CURLAUTH_BASIC | CURLAUTH_DIGEST);
}

WebDavStore::~WebDavStore()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

std::string WebDavStore::urlFor(const std::string &path, bool folder) const
{
    std::string url = m_base + "Tallybird/";
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (!part.empty()) {
            char *esc = curl_easy_escape(static_cast<CURL *>(m_curl), part.c_str(), int(part.size()));
            url += esc;
            curl_free(esc);
            if (slash < path.size())
                url += '/';
        }
        start = slash + 1;
    }
    if (folder && url.back() != '/')
        url += '/';
    return url;
}

WebDavStore::Response WebDavStore::perform(const Request &req)
{
    std::lock_guard lock(m_mutex);
    if (aborted())
        throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
    CURL *c = static_cast<CURL *>(m_curl);
    curl_easy_reset(c);
    Response resp;
    Transfer t{&resp, req.maxBytes, req.upload, 0, &m_aborted};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Credentials stay with the endpoint's host: never sent after a redirect elsewhere.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(m_settings.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(m_settings.stallTimeout.count()));
    const auto total = req.totalTimeout.count() ? req.totalTimeout : m_settings.totalTimeout;
    if (total.count())
        curl_easy_setopt(c, CURLOPT_TIMEOUT, long(total.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Tallybird-sync/1");
    if (m_authMask) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, m_authMask);
        curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.username.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.password.c_str());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    struct curl_slist *headers = nullptr;
    for (const std::string &h : req.headers)
        headers = curl_slist_append(headers, h.c_str());
    const std::string method = req.method;
    if (method == "PUT") {
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(req.upload->size()));
    } else if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method);
        if (!req.textBody.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.textBody.c_str());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(req.textBody.size()));
        }
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    if (rc == CURLE_OK && m_authMask == long(CURLAUTH_BASIC | CURLAUTH_DIGEST) && resp.status < 400) {
        // Once the server has told which scheme it takes, send that one straight away.
        long used = 0;
        curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &used);
        if (used == long(CURLAUTH_BASIC))
            m_authMask = CURLAUTH_BASIC;
    }
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && resp.tooLarge && req.keepPartial))
        return resp;
    throwTransferError(rc, errbuf, resp.tooLarge);
}

void WebDavStore::fail(const Response &r, const std::string &what) const
{
    using K = RemoteError::Kind;
    const int s = int(r.status);
    const std::string code = " (HTTP " + std::to_string(s) + ")";
    switch (s) {
    case 401:
        throw RemoteError(K::auth, "Wrong user name or password" + code + ".", s);
    case 403:
        throw RemoteError(K::forbidden, "The server refused access while " + what + code + ".", s);
    case 404:
        throw RemoteError(K::notFound, "No such folder or file on the server while " + what + code + ".", s);
    case 409:
    case 412:
        throw RemoteError(K::conflict, "The server reported a conflict while " + what + code + ".", s);
    case 429:
    case 503:
        throw RemoteError(K::rateLimited,
                          "The server is busy while " + what + code + "; retrying later.", s,
                          r.retryAfter);
    case 507:
        throw RemoteError(K::full, "The server has no space left" + code + ".", s);
    default:
        break;
    }
    if (s >= 500)
        throw RemoteError(K::server, "Server error while " + what + code + ".", s);
    throw RemoteError(K::protocol, "Unexpected server answer while " + what + code + ".", s);
}

namespace {
const char *kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/><D:getlastmodified/>"
    "<D:getcontentlength/></D:prop></D:propfind>";
}

void WebDavStore::probe()
{
    using K = RemoteError::Kind;
    Request req;
    req.method = "PROPFIND";
    req.url = m_base;
    req.headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8"};
    req.textBody = kPropfindBody;
    req.totalTimeout = std::chrono::seconds(15);
    Response r = perform(req);
    if (r.status == 404)
        throw RemoteError(K::notFound, "No such folder on the server (HTTP 404): check the endpoint's path.", 404);
    if (r.status == 405 || r.status == 501 || (r.status >= 200 && r.status < 300 && r.status != 207))
        throw RemoteError(K::protocol,
                          "The endpoint is not a WebDAV collection (HTTP " + std::to_string(r.status) + ").",
                          int(r.status));
    if (r.status != 207)
        fail(r, "checking the endpoint");
    const std::string body(r.body.begin(), r.body.end());
    // Depth 0 lists the endpoint itself: it must be a collection.
    if (body.find("collection") == std::string::npos)
        throw RemoteError(K::protocol, "The endpoint is a file, not a WebDAV collection.");
    ensureFolder("");
    if (!list(""))
        throw RemoteError(K::protocol, "The server does not keep the folder Tallybird/ it created.");
}

void WebDavStore::ensureFolder(const std::string &folder)
{
    Request req;
    req.method = "MKCOL";
    req.url = urlFor(folder, true);
    Response r = perform(req);
    // 201 created; 405 (Apache) or 301 means it exists already.
    if (r.status == 201 || r.status == 405 || r.status == 200 || r.status == 204 || r.status == 301)
        return;
    fail(r, "creating a folder");
}

std::optional<RemoteListing> WebDavStore::list(const std::string &folder, std::size_t maxEntries)
{
    Request req;
    req.method = "PROPFIND";
    req.url = urlFor(folder, true);
    req.headers = {"Depth: 1", "Content-Type: application/xml; charset=utf-8"};
    req.textBody = kPropfindBody;
    req.maxBytes = std::size_t(32) << 20;
    if (maxEntries != kWholeListing) {
        // A capped listing reads no more than its entries can take (a few hundred bytes each
        // on real servers) and keeps the complete ones of a longer answer.
        constexpr std::size_t kBytesPerEntry = 2048;
        req.maxBytes = std::min(req.maxBytes, (std::min<std::size_t>(maxEntries, 1 << 20) + 32) * kBytesPerEntry);
        req.keepPartial = true;
    }
    Response r = perform(req);
    if (r.status == 404)
        return std::nullopt;
    if (r.status != 207)
        fail(r, "listing a folder");
    CURLU *u = curl_url();
    std::string path = "/";
    if (curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0) == CURLUE_OK) {
        char *p = nullptr;
        if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK && p)
            path = p;
        curl_free(p);
    }
    curl_url_cleanup(u);
    std::string_view body(reinterpret_cast<const char *>(r.body.data()), r.body.size());
    if (r.tooLarge)
        body = body.substr(0, completeResponsesLength(body));
    RemoteListing listing = parseMultistatus(body, path);
    listing.truncated = r.tooLarge;
    if (listing.entries.size() > maxEntries) {
        listing.entries.resize(maxEntries);
        listing.truncated = true;
    }
    listing.serverNowMs = parseHttpDate(r.date);
    return listing;
}

std::optional<RemoteFile> WebDavStore::get(const std::string &path, std::size_t maxBytes)
{
    Request req;
    req.url = urlFor(path, false);
    req.maxBytes = maxBytes;
    Response r = perform(req);
    if (r.status == 404 || r.status == 410)
        return std::nullopt;
    if (r.status != 200)
        fail(r, "downloading a file");
    return RemoteFile{std::move(r.body), r.etag};
}

bool WebDavStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                      const std::string &tag)
{
    Request req;
    req.method = "PUT";
    req.url = urlFor(path, false);
    req.upload = &data;
    req.headers.push_back("Content-Type: application/octet-stream");
    if (precondition == Precondition::createOnly)
        req.headers.push_back("If-None-Match: *");
    else if (precondition == Precondition::ifMatch && !tag.empty())
        req.headers.push_back("If-Match: " + tag);
    Response r = perform(req);
    if (r.status == 412)
        return false;
    if (r.status < 200 || r.status >= 300)
        fail(r, "uploading a file");
    return true;
}

void WebDavStore::remove(const std::string &path)
{
    Request req;
    req.method = "DELETE";
    req.url = urlFor(path, path.empty() || path.back() == '/');
    Response r = perform(req);
    if (r.status == 404 || (r.status >= 200 && r.status < 300))
        return;
    fail(r, "removing a file");
}

} // namespace tallybird::core::sync

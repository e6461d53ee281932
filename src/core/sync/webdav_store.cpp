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
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank text ends here; going on with b at npos would make substr throw.
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

std::string percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The bound keeps both digits inside the text: a final "%2F" still decodes (0 + 2 < 3),
        // while "%2" or "%zz" is copied as it stands. The digit tests come first because stoi
        // throws on text that is not a number.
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
        // A '&' that no ';' follows is kept as plain text, and scanning goes on with the next
        // character.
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
            // Anything but the five named entities, numeric references included, passes through
            // unchanged.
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

// Gives 1 to 12 by a case-sensitive match; 0 means no such month, which parseHttpDate treats as
// unreadable.
int monthIndex(std::string_view m)
{
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (m == kMonths[i])
            return i + 1;
    return 0;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from 1 March, so
// a leap day falls at the end of its year and needs no special case. For 1970-01-01: y becomes
// 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February belong to the March-based year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Day within the March-based year, from 0: March maps to month 0 and February to 11. The 153 /
    // 5 step reproduces the 31 and 30 day pattern of the months.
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
    // All eight fields must match, so the older date forms without the comma after a three-letter
    // weekday give 0. The widths leave room for the terminating zero in the four-byte arrays.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wd, &day, mon, &year, &h, &mi, &sec,
                    zone) != 8)
        return 0;
    const int m = monthIndex(mon);
    // Second 60 is let through for leap seconds. The year limit of 1970 keeps negative results
    // out, so 0 can serve as the mark for unreadable.
    if (!m || day < 1 || day > 31 || year < 1970 || year > 9999 || h > 23 || mi > 59 || sec > 60 ||
        h < 0 || mi < 0 || sec < 0)
        return 0;
    const std::int64_t days = daysFromCivil(year, unsigned(m), unsigned(day));
    // 06 Nov 1994 08:49:37 is day 9075, which gives 784111777000.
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

std::string WebDavStore::normalisedEndpoint(const std::string &raw)
{
    const std::string endpoint = trim(raw);
    if (endpoint.empty())
        throw std::invalid_argument("The WebDAV endpoint is empty.");
    CURLU *u = curl_url();
    // Frees the URL handle on the many paths that throw.
    std::unique_ptr<CURLU, void (*)(CURLU *)> guard(u, curl_url_cleanup);
    // With no flags set, curl refuses a URL without a scheme instead of guessing one.
    if (curl_url_set(u, CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK)
        throw std::invalid_argument("The WebDAV endpoint is not a valid URL.");
    char *scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        throw std::invalid_argument("The WebDAV endpoint is not a valid URL.");
    // Copies the scheme before curl's string is freed on the next line.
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

namespace {

// Answers other than listings and files are small; a larger one is refused.
constexpr std::size_t kSmallAnswerBytes = std::size_t(1) << 20;

HttpTimeouts timeoutsOf(const WebDavSettings &s)
{
    HttpTimeouts t;
    t.connect = s.connectTimeout;
    t.stall = s.stallTimeout;
    t.total = s.totalTimeout;
    return t;
}

} // namespace

WebDavStore::WebDavStore(WebDavSettings settings)
    : m_settings(std::move(settings)), m_base(normalisedEndpoint(m_settings.endpoint)),
      m_http(timeoutsOf(m_settings), &m_aborted)
{
    m_http.setCredentials(m_settings.username, m_settings.password);
}

WebDavStore::~WebDavStore() = default;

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
            url += urlEncode(part);
            if (slash < path.size())
                url += '/';
        }
        start = slash + 1;
    }
    if (folder && url.back() != '/')
        url += '/';
    return url;
}

HttpRequest WebDavStore::request(const char *method, std::string url) const
{
    HttpRequest req;
    req.method = method;
    req.url = std::move(url);
    req.maxBytes = kSmallAnswerBytes;
    req.maxRedirects = 5;
    return req;
}

void WebDavStore::fail(const HttpResponse &r, const std::string &what) const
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
// Asks for the properties parseMultistatus reads, with resourcetype holding the collection mark. A
// new property has to be added in both places.
const char *kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/><D:getlastmodified/>"
    "<D:getcontentlength/></D:prop></D:propfind>";
}

void WebDavStore::probe()
{
    using K = RemoteError::Kind;
    HttpRequest req = request("PROPFIND", m_base);
    req.headers = {"Depth: 0", "Content-Type: application/xml; charset=utf-8"};
    req.textBody = kPropfindBody;
    req.totalTimeout = std::chrono::seconds(15);
    const HttpResponse r = m_http.perform(req);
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
    const HttpResponse r = m_http.perform(request("MKCOL", urlFor(folder, true)));
    // 201 created; 405 (Apache) or 301 means it exists already.
    if (r.status == 201 || r.status == 405 || r.status == 200 || r.status == 204 || r.status == 301)
        return;
    fail(r, "creating a folder");
}

std::optional<RemoteListing> WebDavStore::list(const std::string &folder, std::size_t maxEntries)
{
    HttpRequest req = request("PROPFIND", urlFor(folder, true));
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
    const HttpResponse r = m_http.perform(req);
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
    listing.serverNowMs = parseHttpDate(r.header("date"));
    return listing;
}

std::optional<RemoteFile> WebDavStore::get(const std::string &path, std::size_t maxBytes)
{
    HttpRequest req = request("GET", urlFor(path, false));
    req.maxBytes = maxBytes;
    HttpResponse r = m_http.perform(req);
    if (r.status == 404 || r.status == 410)
        return std::nullopt;
    if (r.status != 200)
        fail(r, "downloading a file");
    return RemoteFile{std::move(r.body), r.header("etag")};
}

bool WebDavStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                      const std::string &tag)
{
    HttpRequest req = request("PUT", urlFor(path, false));
    req.body = &data;
    req.headers.push_back("Content-Type: application/octet-stream");
    if (precondition == Precondition::createOnly)
        req.headers.push_back("If-None-Match: *");
    else if (precondition == Precondition::ifMatch && !tag.empty())
        req.headers.push_back("If-Match: " + tag);
    const HttpResponse r = m_http.perform(req);
    if (r.status == 412)
        return false;
    if (r.status < 200 || r.status >= 300)
        fail(r, "uploading a file");
    return true;
}

void WebDavStore::remove(const std::string &path)
{
    const HttpResponse r = m_http.perform(request("DELETE", urlFor(path, path.empty() || path.back() == '/')));
    if (r.status == 404 || (r.status >= 200 && r.status < 300))
        return;
    fail(r, "removing a file");
}

} // namespace tallybird::core::sync

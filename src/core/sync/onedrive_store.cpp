/*
 * Turns store operations on paths into Graph requests: itemUrl() builds the address, call() sends
 * requests to the API, and plain() fetches or fills the pre-authenticated addresses that Graph
 * hands back. Expected misses come back as values (nullopt for a missing file or folder, false for
 * a write whose precondition did not hold), while other unexpected statuses go to fail() and
 * unusable answers throw RemoteError. put() chooses between a single request and uploadSession()
 * by size. The object's own state is two strings set at construction, m_drive for building
 * addresses and m_origin for checking the continuation links of list(). Folders have to be created
 * from the outermost inwards, because ensureFolder() makes one level per call.
 */
#include "onedrive_store.h"

#include "webdav_store.h" // parseHttpDate

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallybird::core::sync {

namespace {

using json = nlohmann::json;
constexpr const char *kVariable = "TALLYBIRD_ONEDRIVE_BASE_URL";
// 4 << 20 is 4194304 bytes. put() compares with >, so a file of exactly this size still goes up in
// one request and one byte more opens a session.
constexpr std::size_t kSimpleUploadLimit = std::size_t(4) << 20;
constexpr std::size_t kFragment = std::size_t(320) * 1024 * 32; // 10 MiB, a multiple of 320 KiB

// Malformed text and valid JSON that is not an object end in the same throw: the first through the
// empty catch, the second by falling out of the try block. Callers rely on getting an object,
// since value() throws on other JSON types.
json parseJson(const HttpResponse &r, const char *what)
{
    try {
        json j = json::parse(r.text());
        if (j.is_object())
            return j;
    } catch (const json::exception &) {
    }
    throw RemoteError(RemoteError::Kind::protocol, std::string("OneDrive's answer to ") + what + " is not usable.");
}

bool isHttpUrl(const std::string &url)
{
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

std::string origin(const std::string &url)
{
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? url : url.substr(0, slash);
}

} // namespace

// m_origin is computed from m_drive, which works because the class declares m_drive first and
// members are initialized in declaration order. Swapping the two declarations would read an
// unbuilt string.
OneDriveStore::OneDriveStore(OAuthStoreSettings settings)
    : OAuthStore(CloudProvider::onedrive, std::move(settings)),
      m_drive(providerUrl("https://graph.microsoft.com", "/v1.0/me/drive", kVariable)), m_origin(origin(m_drive))
{
}

// Graph puts a path between colons, as in "approot:/log/a:/children", but the app folder itself
// takes no colons. The action ":/children" is therefore cut to "/children" for an empty path,
// giving "approot/children". A path without an action still needs the closing colon, so that a
// query can follow it.
std::string OneDriveStore::itemUrl(const std::string &path, const std::string &action) const
{
    std::string p = path;
    // Trailing slashes are dropped first, so "log/" and "log" give the same address and "/" counts
    // as the app folder. remove() depends on this when it compares addresses.
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return m_drive + "/special/approot" + (action.empty() ? "" : action.substr(action.find('/')));
    std::string url = m_drive + "/special/approot:";
    std::size_t start = 0;
    while (start < p.size()) {
        auto slash = p.find('/', start);
        if (slash == std::string::npos)
            slash = p.size();
        // Encoding goes segment by segment, so the slashes between folders stay separators while
        // special characters inside a name are escaped.
        url += "/" + urlEncode(p.substr(start, slash - start));
        start = slash + 1;
    }
    return url + (action.empty() ? std::string(":") : action);
}

void OneDriveStore::probe()
{
    HttpRequest req;
    req.url = itemUrl("") + "?$select=id,name";
    const HttpResponse r = call(req);
    if (r.status != 200)
        fail(r, "opening the app folder");
    // Listing as well shows that the children can be read, not just the folder's own description.
    // list() gives nullopt on a 404, which is an error here because the folder has just been
    // opened.
    if (!list(""))
        throw RemoteError(RemoteError::Kind::protocol, "OneDrive does not show its app folder.");
}

// Creates the last level of the path and expects its parent to exist: "log/abc/" posts the name
// "abc" to the children of "log". Calling it again for the same folder is harmless, because the
// conflict answer counts as success.
void OneDriveStore::ensureFolder(const std::string &folder)
{
    std::string f = folder;
    while (!f.empty() && f.back() == '/')
        f.pop_back();
    if (f.empty())
        return; // the app folder exists once it has been opened
    const auto slash = f.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : f.substr(0, slash);
    const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    HttpRequest req;
    req.method = "POST";
    req.url = itemUrl(parent, ":/children");
    req.headers = {"Content-Type: application/json"};
    // With "fail" Graph answers 409 when the name is taken, and that is accepted below. "rename"
    // would instead leave a second folder under another name.
    req.textBody = json{{"name", name}, {"folder", json::object()}, {"@microsoft.graph.conflictBehavior", "fail"}}.dump();
    const HttpResponse r = call(req);
    if (r.status == 201 || r.status == 200 || r.status == 409)
        return;
    fail(r, "creating a folder");
}

// Follows the continuation links page by page until there are none or maxEntries is reached. A 404
// on the first page means that the folder does not exist; on a later page it is an error, since
// part of the listing has already been read.
std::optional<RemoteListing> OneDriveStore::list(const std::string &folder, std::size_t maxEntries)
{
    RemoteListing listing;
    std::string url = itemUrl(folder, ":/children") +
                      "?$select=id,name,size,eTag,lastModifiedDateTime,folder,file&$top=" +
                      std::to_string(std::clamp<std::size_t>(maxEntries, 1, 1000));
    for (int page = 0; !url.empty(); ++page) {
        // Bounds the loop in case the server keeps sending continuation links.
        if (page > 1000)
            throw RemoteError(RemoteError::Kind::protocol, "OneDrive's folder listing does not end.");
        HttpRequest req;
        req.url = url;
        req.maxBytes = std::size_t(32) << 20;
        const HttpResponse r = call(req);
        if (r.status == 404 && page == 0)
            return std::nullopt;
        if (r.status != 200)
            fail(r, "listing a folder");
        // The server's clock is taken from the first answer, before further pages add their delay.
        if (page == 0)
            listing.serverNowMs = parseHttpDate(r.header("date"));
        const json j = parseJson(r, "a listing");
        if (!j.contains("value") || !j["value"].is_array())
            throw RemoteError(RemoteError::Kind::protocol, "OneDrive's folder listing has no entries.");
        for (const json &v : j["value"]) {
            if (!v.is_object() || !v.contains("name") || !v["name"].is_string())
                throw RemoteError(RemoteError::Kind::protocol, "OneDrive's folder listing has an entry without a name.");
            // Tested before the entry is added, so truncated is set when at least one entry had to
            // be left out. A folder with exactly maxEntries entries and no further page is
            // reported as complete.
            if (listing.entries.size() >= maxEntries) {
                listing.truncated = true;
                break;
            }
            RemoteEntry e;
            e.name = v["name"].get<std::string>();
            e.isFolder = v.contains("folder");
            if (!e.isFolder)
                e.tag = v.value("eTag", std::string());
            const json size = v.value("size", json(0));
            // A missing or non-integer size becomes 0 instead of failing the whole listing.
            e.size = size.is_number_integer() ? size.get<std::int64_t>() : 0;
            e.modifiedMs = parseIsoTime(v.value("lastModifiedDateTime", std::string()));
            listing.entries.push_back(std::move(e));
        }
        url.clear();
        const bool more = j.contains("@odata.nextLink") && j["@odata.nextLink"].is_string();
        // With maxEntries 2, a first page of two entries and a continuation link, the listing is
        // marked truncated here without requesting the second page.
        if (more && (listing.truncated || listing.entries.size() >= maxEntries)) {
            listing.truncated = true; // more pages: not read
            break;
        }
        if (more) {
            // The length test comes before the index: an address that is just the origin, without
            // a path, would pass the first comparison and has no character at that position.
            url = j["@odata.nextLink"].get<std::string>();
            // The next page carries the token: only ever to the API's own origin.
            if (origin(url) != m_origin || url.size() <= m_origin.size() || url[m_origin.size()] != '/')
                throw RemoteError(RemoteError::Kind::protocol, "OneDrive's listing continues on another host.");
        }
    }
    return listing;
}

// Works in two steps: the item's description gives its id, tag and size, then the content is
// fetched by id. The returned tag belongs to the description, so if the file changes between the
// two requests the tag is the older one, and a later ifMatch write with it is refused.
std::optional<RemoteFile> OneDriveStore::get(const std::string &path, std::size_t maxBytes)
{
    HttpRequest meta;
    meta.url = itemUrl(path) + "?$select=id,eTag,size,file";
    const HttpResponse m = call(meta);
    if (m.status == 404)
        return std::nullopt;
    if (m.status != 200)
        fail(m, "downloading a file");
    const json j = parseJson(m, "a file's description");
    if (!j.contains("id") || !j["id"].is_string() || !j.contains("file"))
        return std::nullopt; // a folder under that name
    const json size = j.value("size", json(0));
    // Refuses a too large file before downloading it. The description may lack a size, so the same
    // limit is also set on the content requests.
    if (size.is_number_integer() && size.get<std::int64_t>() > std::int64_t(maxBytes))
        throw RemoteError(RemoteError::Kind::protocol, "A file on the server is larger than allowed.");
    HttpRequest req;
    req.url = m_drive + "/items/" + urlEncode(j["id"].get<std::string>()) + "/content";
    req.maxBytes = maxBytes;
    HttpResponse r = call(req);
    // Follows at most five redirects. If the fifth answer is another redirect, the loop ends and
    // the status check below passes it to fail().
    for (int hop = 0; hop < 5 && (r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307); ++hop) {
        // A pre-authenticated address, usually on another host: it gets no token.
        const std::string location = r.header("location");
        if (!isHttpUrl(location))
            throw RemoteError(RemoteError::Kind::protocol, "OneDrive sent a download address that is not http or https.");
        HttpRequest next;
        next.url = location;
        next.maxBytes = maxBytes;
        r = plain(next);
    }
    if (r.status == 404)
        return std::nullopt;
    if (r.status != 200)
        fail(r, "downloading a file");
    return RemoteFile{std::move(r.body), j.value("eTag", std::string())};
}

// Returns true once the data is stored and false when the precondition did not hold, so that the
// caller can read again and decide. The same statuses under another precondition are errors.
bool OneDriveStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                        const std::string &tag)
{
    if (data.size() > kSimpleUploadLimit)
        return uploadSession(path, data, precondition, tag);
    HttpRequest req;
    req.method = "PUT";
    req.url = itemUrl(path, ":/content");
    if (precondition == Precondition::createOnly)
        req.url += "?@microsoft.graph.conflictBehavior=fail";
    req.headers = {"Content-Type: application/octet-stream"};
    if (precondition == Precondition::ifMatch && !tag.empty())
        req.headers.push_back("If-Match: " + tag);
    // The request points at the caller's bytes instead of copying them, so data has to outlive the
    // call.
    req.body = &data;
    const HttpResponse r = call(req);
    if ((r.status == 409 && precondition == Precondition::createOnly) ||
        (r.status == 412 && precondition == Precondition::ifMatch))
        return false;
    if (r.status != 200 && r.status != 201)
        fail(r, "uploading a file");
    return true;
}

// Opens a session under the precondition, then sends the fragments in order to the address it
// returns. The data must not be empty: without a fragment to send, the loop is skipped and the
// final throw is reached. put() comes here with more than 4 MiB.
bool OneDriveStore::uploadSession(const std::string &path, const wire::Bytes &data, Precondition precondition,
                                  const std::string &tag)
{
    HttpRequest open;
    open.method = "POST";
    open.url = itemUrl(path, ":/createUploadSession");
    open.headers = {"Content-Type: application/json"};
    if (precondition == Precondition::ifMatch && !tag.empty())
        open.headers.push_back("If-Match: " + tag);
    open.textBody =
        json{{"item", {{"@microsoft.graph.conflictBehavior",
                        precondition == Precondition::createOnly ? "fail" : "replace"}}}}
            .dump();
    const HttpResponse o = call(open);
    if ((o.status == 409 && precondition == Precondition::createOnly) ||
        (o.status == 412 && precondition == Precondition::ifMatch))
        return false;
    if (o.status != 200)
        fail(o, "starting an upload");
    const json j = parseJson(o, "starting an upload");
    const std::string uploadUrl = j.value("uploadUrl", std::string());
    if (!isHttpUrl(uploadUrl))
        throw RemoteError(RemoteError::Kind::protocol, "OneDrive sent an upload address that is not http or https.");
    for (std::size_t offset = 0; offset < data.size();) {
        // A file of 25 MiB goes up as 10, 10 and 5 MiB. Graph wants fragment sizes in multiples of
        // 320 KiB except for the last, which takes what is left.
        const std::size_t len = std::min(kFragment, data.size() - offset);
        HttpRequest put;
        put.method = "PUT";
        put.url = uploadUrl; // pre-authenticated: no token
        put.body = &data;
        put.bodyOffset = offset;
        put.bodyLength = len;
        // The end of a range is inclusive, hence the -1: the first fragment of 25 MiB is "bytes
        // 0-10485759/26214400" and the second starts at 10485760.
        put.headers = {"Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(offset + len - 1) +
                       "/" + std::to_string(data.size())};
        const HttpResponse r = plain(put);
        if (r.status == 200 || r.status == 201)
            return true;
        // The name can be taken by another writer after the session was opened, so the conflict
        // may show up as late as this.
        if (r.status == 409 && precondition == Precondition::createOnly)
            return false;
        // 202 means that the fragment was accepted and more are expected. If the last one also
        // gets a 202, the loop runs out and the upload is reported as unfinished.
        if (r.status != 202)
            fail(r, "uploading a file");
        offset += len;
    }
    throw RemoteError(RemoteError::Kind::protocol, "OneDrive did not finish an upload.");
}

void OneDriveStore::remove(const std::string &path)
{
    // Comparing addresses instead of the path catches "/" as well as "". The listing is complete
    // in memory before the first removal, so deleting does not disturb the paging, and the entry
    // names serve directly as paths below the app folder.
    if (itemUrl(path) == itemUrl("")) {
        // The app folder itself stays; its content goes.
        if (const auto listing = list(""))
            for (const RemoteEntry &e : listing->entries)
                remove(e.name);
        return;
    }
    HttpRequest req;
    req.method = "DELETE";
    req.url = itemUrl(path);
    const HttpResponse r = call(req);
    // An item that is already gone counts as removed, so a removal can be repeated after an
    // interruption.
    if (r.status == 204 || r.status == 200 || r.status == 404)
        return;
    fail(r, "removing a file");
}

} // namespace tallybird::core::sync

/*
 * Keeps the space's files in Google Drive, which addresses items by id and allows several with one
 * name in a folder. folderId() turns a slash path into an id by looking up one segment at a time
 * with child(), and remembers the results in m_folders. query() sorts what it finds oldest first,
 * so devices facing duplicates choose the same item. put() looks up the current file, checks the
 * precondition and passes both to upload(). Remembered ids can outlive their folders, so list()
 * checks the id it uses and remove() drops the entries it makes stale.
 */
#include "gdrive_store.h"

#include "webdav_store.h" // parseHttpDate

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <set>

namespace tallybird::core::sync {

namespace {

using json = nlohmann::json;
constexpr const char *kVariable = "TALLYBIRD_GDRIVE_BASE_URL";
constexpr const char *kFolderMime = "application/vnd.google-apps.folder";
// Drive returns only the fields named here, so one newly read in itemOf() must be added. Without
// nextPageToken, query() would stop after its first page.
constexpr const char *kFields = "nextPageToken,files(id,name,mimeType,size,version,modifiedTime,createdTime)";
// Data up to and including 5 MiB goes in one request; larger data uses a resumable session.
constexpr std::size_t kSimpleUploadLimit = std::size_t(5) << 20;
// Drive requires this multiple for each chunk but the last; 8 MiB is 32 times 256 KiB.
constexpr std::size_t kChunk = std::size_t(8) << 20; // a multiple of 256 KiB

// A text inside single quotes of a Drive query.
std::string quoted(const std::string &s)
{
    std::string out = "'";
    for (char c : s) {
        // A quote or backslash in a name would otherwise end or alter the query text: it's becomes
        // 'it\'s'.
        if (c == '\'' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// Cuts a path at its slashes and drops empty segments, so "/a//b/" gives a and b, and "" gives no
// parts at all, which stands for the space's own folder.
std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Joins the first `n` parts; 0 gives "", the key of the space's folder in m_folders. `n` must not
// exceed the number of parts.
std::string join(const std::vector<std::string> &parts, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

// Drive sends 64-bit numbers as JSON strings, such as "1234", so both forms are read. A missing
// field gives 0, as for the size of a folder.
std::int64_t number(const json &j, const char *key)
{
    if (!j.contains(key))
        return 0;
    const json &v = j[key];
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_string())
        return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
    return 0;
}

// Returns only JSON objects, so callers can look up keys without checking the type first; an array
// or a bare value is refused like broken JSON.
json parseJson(const HttpResponse &r, const char *what)
{
    try {
        json j = json::parse(r.text());
        if (j.is_object())
            return j;
    } catch (const json::exception &) {
    }
    throw RemoteError(RemoteError::Kind::protocol, std::string("Google Drive's answer to ") + what + " is not usable.");
}

GDriveStore::Item itemOf(const json &f)
{
    if (!f.is_object() || !f.contains("id") || !f["id"].is_string() || !f.contains("name") || !f["name"].is_string())
        throw RemoteError(RemoteError::Kind::protocol, "Google Drive's listing has an entry without an id or name.");
    GDriveStore::Item i;
    i.id = f["id"].get<std::string>();
    i.name = f["name"].get<std::string>();
    i.isFolder = f.value("mimeType", std::string()) == kFolderMime;
    // Kept as text whichever way it arrives, because put() compares it with the caller's tag as a
    // string.
    const json version = f.value("version", json());
    i.version = version.is_string() ? version.get<std::string>() : version.is_number() ? version.dump() : "";
    i.size = number(f, "size");
    i.modifiedMs = parseIsoTime(f.value("modifiedTime", std::string()));
    i.createdMs = parseIsoTime(f.value("createdTime", std::string()));
    return i;
}

// Drive's rate limits arrive as 403 with a reason, or as 429.
bool rateLimited(const HttpResponse &r)
{
    // A 403 can also mean refused access, so the reason in the body decides. Both searches are
    // needed because case matters: userRateLimitExceeded has a capital R and does not contain the
    // first text.
    if (r.status != 403)
        return false;
    const std::string t = r.text();
    return t.find("rateLimitExceeded") != std::string::npos || t.find("userRateLimitExceeded") != std::string::npos;
}

} // namespace

GDriveStore::GDriveStore(OAuthStoreSettings settings)
    : OAuthStore(CloudProvider::gdrive, std::move(settings)),
      m_api(providerUrl("https://www.googleapis.com", "/drive/v3/files", kVariable)),
      m_upload(providerUrl("https://www.googleapis.com", "/upload/drive/v3/files", kVariable))
{
}

// Lists the children of one folder, page by page. `extra` is appended to the query as it is, so it
// must begin with " and " and quote its own values. Whole pages are kept, so the result can hold
// more than maxItems; the caller has to trim it.
std::vector<GDriveStore::Item> GDriveStore::query(const std::string &parentId, const std::string &extra,
                                                  std::int64_t *serverNow, std::size_t maxItems, bool *truncated)
{
    std::vector<Item> items;
    std::string pageToken;
    for (int page = 0; page < 1000; ++page) {
        HttpRequest req;
        // Trashed items still belong to their folder in Drive and must be excluded explicitly.
        // Values are quoted for the query language first, then the whole query is encoded for the
        // URL.
        req.url = m_api + "?q=" + urlEncode(quoted(parentId) + " in parents and trashed=false" + extra) +
                  "&fields=" + urlEncode(kFields) + "&pageSize=1000&spaces=drive";
        if (!pageToken.empty())
            req.url += "&pageToken=" + urlEncode(pageToken);
        req.maxBytes = std::size_t(32) << 20;
        const HttpResponse r = call(req);
        // Comes before the general failure so that a rate limit keeps its own kind and the
        // server's waiting time.
        if (rateLimited(r))
            throw RemoteError(RemoteError::Kind::rateLimited, "Google Drive asks to slow down; retrying later.",
                              int(r.status), r.retryAfter);
        if (r.status == 404)
            throw RemoteError(RemoteError::Kind::notFound, "A folder vanished from Google Drive.", 404);
        if (r.status != 200)
            fail(r, "listing a folder");
        if (serverNow && page == 0)
            *serverNow = parseHttpDate(r.header("date"));
        const json j = parseJson(r, "a listing");
        if (!j.contains("files") || !j["files"].is_array())
            throw RemoteError(RemoteError::Kind::protocol, "Google Drive's listing has no files.");
        for (const json &f : j["files"])
            items.push_back(itemOf(f));
        const bool more = j.contains("nextPageToken") && j["nextPageToken"].is_string();
        // With maxItems 500, a first page of 600 items sets the flag and returns all 600; exactly
        // 500 items with no further page leaves it false.
        if (items.size() >= maxItems) {
            if (truncated)
                *truncated = more || items.size() > maxItems; // further pages are not read
            break;
        }
        if (!more)
            break;
        pageToken = j["nextPageToken"].get<std::string>();
    }
    // The oldest item comes first, and the id settles equal times, so the order does not depend on
    // how Drive returned the items.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.createdMs != b.createdMs ? a.createdMs < b.createdMs : a.id < b.id;
    });
    return items;
}

// Finds the oldest child with this name and kind, or nullopt.
std::optional<GDriveStore::Item> GDriveStore::child(const std::string &parentId, const std::string &name, bool folder)
{
    std::string extra = " and name=" + quoted(name);
    if (folder)
        extra += " and mimeType=" + quoted(kFolderMime);
    // The kind is checked again because the query filters by type only when a folder is wanted;
    // without the check, a folder could be returned as a file. The name must match exactly.
    for (Item &i : query(parentId, extra))
        if (i.name == name && i.isFolder == folder)
            return std::move(i);
    return std::nullopt;
}

std::string GDriveStore::createFolder(const std::string &parentId, const std::string &name)
{
    HttpRequest req;
    req.method = "POST";
    req.url = m_api + "?fields=id";
    req.headers = {"Content-Type: application/json; charset=UTF-8"};
    // The inner braces make `parents` an array with one id, the form Drive expects.
    req.textBody = json{{"name", name}, {"mimeType", kFolderMime}, {"parents", {parentId}}}.dump();
    const HttpResponse r = call(req);
    if (r.status != 200)
        fail(r, "creating a folder");
    const json j = parseJson(r, "creating a folder");
    if (!j.contains("id") || !j["id"].is_string())
        throw RemoteError(RemoteError::Kind::protocol, "Google Drive created a folder without an id.");
    // Another device may have created the same folder at the same moment: the earliest wins.
    if (auto first = child(parentId, name, true))
        return first->id;
    // Used if the search does not show the new folder yet.
    return j["id"].get<std::string>();
}

// Walks from the top of the Drive to `folder`, remembering an id for each prefix: "a/b" resolves
// "", then "a", then "a/b". With `create` set, missing folders are made on the way and the result
// is never nullopt; otherwise the first missing one ends the walk.
std::optional<std::string> GDriveStore::folderId(const std::string &folder, bool create)
{
    const std::vector<std::string> parts = split(folder);
    // Drive accepts "root" as an alias for the id of the user's top folder.
    std::string parentId = "root";
    for (std::size_t n = 0; n <= parts.size(); ++n) {
        const std::string path = join(parts, n);
        // A remembered prefix costs no request, but its id is not checked here; it may name a
        // folder that was deleted in the meantime.
        if (const auto it = m_folders.find(path); it != m_folders.end()) {
            parentId = it->second;
            continue;
        }
        // Step 0 is the space's own folder, so segment n of the path is parts[n - 1].
        const std::string name = n == 0 ? "Tallybird" : parts[n - 1];
        auto found = child(parentId, name, true);
        std::string id;
        if (found)
            id = found->id;
        else if (create)
            id = createFolder(parentId, name);
        else
            return std::nullopt;
        m_folders[path] = id;
        parentId = id;
    }
    return parentId;
}

// Drops the remembered ids of a folder and of those below it. An empty name stands for the whole
// space and clears everything.
void GDriveStore::forget(const std::string &folder)
{
    if (folder.empty()) {
        m_folders.clear();
        return;
    }
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        // The added slash keeps siblings apart: forgetting "a" drops "a/b" but keeps "ab".
        if (it->first == folder || it->first.rfind(folder + "/", 0) == 0)
            it = m_folders.erase(it);
        else
            ++it;
    }
}

void GDriveStore::probe()
{
    // Creates the folder if needed, so that a missing listing afterwards means Drive did not keep
    // it.
    folderId("", true);
    if (!list(""))
        throw RemoteError(RemoteError::Kind::protocol, "Google Drive does not keep the folder Tallybird it created.");
}

void GDriveStore::ensureFolder(const std::string &folder)
{
    folderId(folder, true);
}

std::optional<RemoteListing> GDriveStore::list(const std::string &folder, std::size_t maxEntries)
{
    // Listing does not create anything; a missing folder gives nullopt.
    auto id = folderId(folder, false);
    if (!id)
        return std::nullopt;
    // A cached id may name a folder deleted since: look again before trusting an empty answer.
    HttpRequest check;
    check.url = m_api + "/" + urlEncode(*id) + "?fields=id,trashed";
    const HttpResponse c = call(check);
    // A deleted folder answers 404, but one in the trash still answers 200 and is recognised only
    // by its `trashed` field.
    bool gone = c.status == 404;
    if (c.status == 200)
        gone = parseJson(c, "a folder check").value("trashed", false);
    else if (!gone)
        fail(c, "listing a folder");
    if (gone) {
        // The whole map is cleared, not just this folder, because a parent may be gone too. The
        // second lookup may find a folder of the same name that has been created anew.
        forget("");
        id = folderId(folder, false);
        if (!id)
            return std::nullopt;
    }
    RemoteListing listing;
    std::set<std::string> seen;
    // query() delivers the oldest item first, so the one kept for each name is the oldest, in line
    // with the choice child() makes.
    for (Item &i : query(*id, "", &listing.serverNowMs, maxEntries, &listing.truncated)) {
        if (!seen.insert(i.name).second)
            continue; // a later duplicate of a name
        // Needed because query() returns whole pages, which can exceed the limit.
        if (listing.entries.size() >= maxEntries) {
            listing.truncated = true;
            break;
        }
        RemoteEntry e;
        e.name = i.name;
        e.isFolder = i.isFolder;
        // The version of a file serves as its tag, which put() compares for ifMatch; folders carry
        // none.
        e.tag = i.isFolder ? std::string() : i.version;
        e.size = i.size;
        e.modifiedMs = i.modifiedMs;
        listing.entries.push_back(std::move(e));
    }
    return listing;
}

std::optional<RemoteFile> GDriveStore::get(const std::string &path, std::size_t maxBytes)
{
    const std::vector<std::string> parts = split(path);
    // An empty path names the space's folder, which has no content to download.
    if (parts.empty())
        return std::nullopt;
    const auto parent = folderId(join(parts, parts.size() - 1), false);
    if (!parent)
        return std::nullopt;
    const auto item = child(*parent, parts.back(), false);
    if (!item)
        return std::nullopt;
    // Refuses by the listed size before any content is transferred. A missing size reads as 0 and
    // passes, so the request carries the same limit.
    if (std::size_t(item->size) > maxBytes)
        throw RemoteError(RemoteError::Kind::protocol, "A file on the server is larger than allowed.");
    HttpRequest req;
    req.url = m_api + "/" + urlEncode(item->id) + "?alt=media";
    req.maxBytes = maxBytes;
    HttpResponse r = call(req);
    // The file can be deleted between the lookup and the download; that counts as missing too.
    if (r.status == 404)
        return std::nullopt;
    if (rateLimited(r))
        throw RemoteError(RemoteError::Kind::rateLimited, "Google Drive asks to slow down; retrying later.",
                          int(r.status), r.retryAfter);
    if (r.status != 200)
        fail(r, "downloading a file");
    // The tag comes from the lookup, not from the download. If the file changes in between, the
    // tag is the older version, and a later ifMatch write with it is turned down.
    return RemoteFile{std::move(r.body), item->version};
}

// Writes `data` to the existing item, or creates a new one under `parentId` if there is none.
// Updating by id matters because a second POST would add another file of the same name instead of
// replacing the first.
void GDriveStore::upload(const std::optional<Item> &existing, const std::string &parentId, const std::string &name,
                         const wire::Bytes &data)
{
    const std::string target = existing ? m_upload + "/" + urlEncode(existing->id) : m_upload;
    const char *method = existing ? "PATCH" : "POST";
    if (data.size() <= kSimpleUploadLimit) {
        HttpRequest req;
        req.method = method;
        // Declared outside the branch because the request only points to it, and it must live
        // until call() returns.
        wire::Bytes body;
        if (existing) {
            // An update sends the bytes alone; the item keeps its name and folder.
            req.url = target + "?uploadType=media&fields=id,version";
            req.headers = {"Content-Type: application/octet-stream"};
            req.body = &data;
        } else {
            // multipart/related: the metadata, then the bytes.
            std::string boundary = "tallybird-";
            // The boundary must not occur in the data, which a fresh random number makes extremely
            // unlikely.
            std::mt19937_64 rng(std::random_device{}());
            boundary += std::to_string(rng());
            const std::string head = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                     json{{"name", name}, {"parents", {parentId}}}.dump() + "\r\n--" + boundary +
                                     "\r\nContent-Type: application/octet-stream\r\n\r\n";
            // The line break before the closing boundary belongs to the boundary, not to the
            // file's content.
            const std::string tail = "\r\n--" + boundary + "--\r\n";
            body.reserve(head.size() + data.size() + tail.size());
            body.insert(body.end(), head.begin(), head.end());
            body.insert(body.end(), data.begin(), data.end());
            body.insert(body.end(), tail.begin(), tail.end());
            req.url = target + "?uploadType=multipart&fields=id,version";
            req.headers = {"Content-Type: multipart/related; boundary=" + boundary};
            req.body = &body;
        }
        const HttpResponse r = call(req);
        if (rateLimited(r))
            throw RemoteError(RemoteError::Kind::rateLimited, "Google Drive asks to slow down; retrying later.",
                              int(r.status), r.retryAfter);
        if (r.status != 200)
            fail(r, "uploading a file");
        return;
    }
    // Resumable upload: open a session, then send the bytes in chunks.
    HttpRequest open;
    open.method = method;
    open.url = target + "?uploadType=resumable&fields=id,version";
    open.headers = {"Content-Type: application/json; charset=UTF-8",
                    "X-Upload-Content-Type: application/octet-stream",
                    "X-Upload-Content-Length: " + std::to_string(data.size())};
    // An empty object leaves the name and folder of an existing file as they are.
    open.textBody = existing ? "{}" : json{{"name", name}, {"parents", {parentId}}}.dump();
    const HttpResponse o = call(open);
    if (o.status != 200)
        fail(o, "starting an upload");
    const std::string session = o.header("location");
    // The file's bytes are sent to whatever address comes back, so only one that begins with the
    // upload address is accepted.
    if (session.rfind(m_upload, 0) != 0)
        throw RemoteError(RemoteError::Kind::protocol, "Google Drive sent an upload address on another host.");
    // The loop has no step of its own: the offset moves only by what the server reports to hold.
    for (std::size_t offset = 0; offset < data.size();) {
        const std::size_t len = std::min(kChunk, data.size() - offset);
        HttpRequest put;
        put.method = "PUT";
        put.url = session;
        put.body = &data;
        put.bodyOffset = offset;
        put.bodyLength = len;
        // Both ends of the range are inclusive, hence the -1. For 20 MiB the chunks are 0-8388607,
        // 8388608-16777215 and 16777216-20971519, each followed by /20971520.
        put.headers = {"Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(offset + len - 1) +
                       "/" + std::to_string(data.size())};
        const HttpResponse r = call(put);
        if (r.status == 308) {
            // The server tells how much it holds ("bytes=0-N"); continue from there.
            const std::string range = r.header("range");
            const auto dash = range.rfind('-');
            // "bytes=0-8388607" gives 8388608, the first byte still missing. Without a range
            // header the server holds nothing, so sending starts again at 0.
            offset = dash == std::string::npos ? 0 : std::size_t(std::strtoull(range.c_str() + dash + 1, nullptr, 10)) + 1;
            continue;
        }
        if (r.status == 200 || r.status == 201)
            return;
        fail(r, "uploading a file");
    }
    // Reached when the server reports holding all the bytes but has not confirmed the finished
    // file with 200 or 201.
    throw RemoteError(RemoteError::Kind::protocol, "Google Drive did not finish an upload.");
}

// Returns false when the precondition does not hold and true once the data is uploaded; other
// problems are thrown. Missing parent folders are created on the way, even if the write is then
// turned down.
bool GDriveStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                      const std::string &tag)
{
    const std::vector<std::string> parts = split(path);
    if (parts.empty())
        throw RemoteError(RemoteError::Kind::protocol, "Cannot write the space's folder as a file.");
    const auto parent = folderId(join(parts, parts.size() - 1), true);
    const auto existing = child(*parent, parts.back(), false);
    // Drive cannot make a write conditional: check right before writing (the window is short,
    // and the only shared file is merged again by its next writer anyway).
    if (precondition == Precondition::createOnly && existing)
        return false;
    // A file that no longer exists fails the match as well. Without a tag there is nothing to
    // compare, and the file is written regardless.
    if (precondition == Precondition::ifMatch && !tag.empty() && (!existing || existing->version != tag))
        return false;
    upload(existing, *parent, parts.back(), data);
    return true;
}

// Collects the ids first, then deletes them one by one. An empty path removes the space's folder
// itself, and a path that does not exist is not an error.
void GDriveStore::remove(const std::string &path)
{
    const std::vector<std::string> parts = split(path);
    std::vector<std::string> ids;
    if (parts.empty()) {
        if (auto id = folderId("", false))
            ids.push_back(*id);
    } else {
        const auto parent = folderId(join(parts, parts.size() - 1), false);
        if (!parent)
            return;
        // Every item of that name: a file, a folder, and duplicates.
        for (const Item &i : query(*parent, " and name=" + quoted(parts.back())))
            if (i.name == parts.back())
                ids.push_back(i.id);
    }
    // Done before the requests, so no stale id stays behind if one of the deletions throws.
    forget(join(parts, parts.size()));
    for (const std::string &id : ids) {
        HttpRequest req;
        // Drive deletes the item at once, without moving it to the trash; a folder takes its
        // contents with it.
        req.method = "DELETE";
        req.url = m_api + "/" + urlEncode(id);
        const HttpResponse r = call(req);
        // 404 means the item is already gone, which is the wanted result.
        if (r.status != 204 && r.status != 200 && r.status != 404)
            fail(r, "removing a file");
    }
}

} // namespace tallybird::core::sync

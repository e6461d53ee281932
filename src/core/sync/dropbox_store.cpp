/*
 * Keeps the space's files in Dropbox through two hosts: JSON requests go through rpc() to the API
 * host, while get() and put() exchange raw bytes with the content host and carry their arguments
 * in a header. Dropbox reports expected outcomes, such as a missing path or a conflict, as status
 * 409, so the methods check summary() for those before handing the answer to fail(). The revision
 * that list() and get() return as a tag is the one put() expects back for ifMatch.
 */
#include "dropbox_store.h"

#include "webdav_store.h" // parseHttpDate

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallybird::core::sync {

namespace {

using json = nlohmann::json;
constexpr const char *kVariable = "TALLYBIRD_DROPBOX_BASE_URL";

// Maps a path within the space to a Dropbox path: "" gives "/Tallybird" and "a/b/" gives
// "/Tallybird/a/b". Trailing slashes are cut because Dropbox rejects them.
std::string remotePath(const std::string &path)
{
    std::string p = "/Tallybird";
    if (!path.empty())
        p += "/" + path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The "error_summary" of a 409 answer ("path/not_found/..."), or "".
std::string summary(const HttpResponse &r)
{
    // A body that is not usable JSON yields "", which matches none of the prefixes callers test,
    // so the answer is then reported by status instead of as a parse error.
    try {
        const json j = json::parse(r.text());
        if (j.is_object() && j.contains("error_summary") && j["error_summary"].is_string())
            return j["error_summary"].get<std::string>();
    } catch (const json::exception &) {
    }
    return {};
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// HTTP header values must be ASCII: JSON's \u escapes keep them so.
std::string headerJson(const json &j) { return j.dump(-1, ' ', true); }

} // namespace

DropboxStore::DropboxStore(OAuthStoreSettings settings)
    : OAuthStore(CloudProvider::dropbox, std::move(settings)),
      m_api(providerUrl("https://api.dropboxapi.com", "", kVariable)),
      m_content(providerUrl("https://content.dropboxapi.com", "", kVariable))
{
}

// Posts a JSON body and leaves the status to the caller, since the meaning of a 409 differs
// between endpoints. Listings raise the default 8 MiB answer limit to 32 MiB.
HttpResponse DropboxStore::rpc(const std::string &endpoint, const std::string &body, std::size_t maxBytes)
{
    HttpRequest req;
    req.method = "POST";
    req.url = m_api + endpoint;
    req.headers = {"Content-Type: application/json"};
    req.textBody = body;
    req.maxBytes = maxBytes;
    return call(req);
}

void DropboxStore::probe()
{
    // Creating the folder first gives the listing its meaning: a missing folder right afterwards
    // shows that it was not kept.
    ensureFolder("");
    if (!list(""))
        throw RemoteError(RemoteError::Kind::protocol, "Dropbox does not keep the folder Tallybird it created.");
}

void DropboxStore::ensureFolder(const std::string &folder)
{
    // Without autorename, a taken name is answered with a conflict instead of a second folder
    // under a changed name.
    const HttpResponse r =
        rpc("/2/files/create_folder_v2", json{{"path", remotePath(folder)}, {"autorename", false}}.dump());
    // A conflict means the path is already taken and counts as success, so the call can be
    // repeated.
    if (r.status == 200 || (r.status == 409 && startsWith(summary(r), "path/conflict")))
        return;
    fail(r, "creating a folder");
}

std::optional<RemoteListing> DropboxStore::list(const std::string &folder, std::size_t maxEntries)
{
    RemoteListing listing;
    // Keeps the page size within what Dropbox accepts: 0 becomes 1 and 5000 becomes 2000. The
    // total is limited separately below.
    const std::size_t limit = std::clamp<std::size_t>(maxEntries, 1, 2000);
    HttpResponse r = rpc("/2/files/list_folder", json{{"path", remotePath(folder)}, {"limit", limit}}.dump(),
                         std::size_t(32) << 20);
    // A missing folder gives nullopt, while an empty one gives a listing without entries. This
    // must come before the loop, which treats a status other than 200 as a failure.
    if (r.status == 409 && startsWith(summary(r), "path/not_found"))
        return std::nullopt;
    // Taken from the first answer, before `r` is replaced by later pages.
    listing.serverNowMs = parseHttpDate(r.header("date"));
    for (int page = 0;; ++page) {
        if (r.status != 200)
            fail(r, "listing a folder");
        json j;
        try {
            j = json::parse(r.text());
        } catch (const json::exception &) {
            throw RemoteError(RemoteError::Kind::protocol, "Dropbox's folder listing is not JSON.");
        }
        if (!j.is_object() || !j.contains("entries") || !j["entries"].is_array())
            throw RemoteError(RemoteError::Kind::protocol, "Dropbox's folder listing has no entries.");
        for (const json &e : j["entries"]) {
            if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains(".tag"))
                throw RemoteError(RemoteError::Kind::protocol, "Dropbox's folder listing has an entry without a name.");
            const std::string kind = e[".tag"].is_string() ? e[".tag"].get<std::string>() : "";
            // Skipped before the limit is checked, so deleted entries do not use up maxEntries.
            if (kind == "deleted")
                continue;
            // Checked before adding, so the flag needs one more live entry: with maxEntries 2, the
            // third sets it. The break leaves only this page's loop; the checks below end the
            // paging.
            if (listing.entries.size() >= maxEntries) {
                listing.truncated = true;
                break;
            }
            RemoteEntry entry;
            entry.name = e["name"].get<std::string>();
            entry.isFolder = kind == "folder";
            if (!entry.isFolder) {
                entry.tag = e.value("rev", std::string());
                const json size = e.value("size", json(0));
                entry.size = size.is_number_integer() ? size.get<std::int64_t>() : 0;
                entry.modifiedMs = parseIsoTime(e.value("server_modified", std::string()));
            }
            listing.entries.push_back(std::move(entry));
        }
        if (!j.value("has_more", false))
            break;
        // Also covers a page that filled the listing exactly while Dropbox still has more.
        if (listing.truncated || listing.entries.size() >= maxEntries) {
            listing.truncated = true; // more pages: not read
            break;
        }
        // Stops with an error if the cursor is missing or the pages go on without end.
        if (page > 1000 || !j.contains("cursor") || !j["cursor"].is_string())
            throw RemoteError(RemoteError::Kind::protocol, "Dropbox's folder listing does not end.");
        // The cursor already stands for the folder and limit of the first request, so it is sent
        // alone.
        r = rpc("/2/files/list_folder/continue", json{{"cursor", j["cursor"]}}.dump(), std::size_t(32) << 20);
    }
    return listing;
}

std::optional<RemoteFile> DropboxStore::get(const std::string &path, std::size_t maxBytes)
{
    HttpRequest req;
    req.method = "POST";
    req.url = m_content + "/2/files/download";
    req.headers = {"Dropbox-API-Arg: " + headerJson(json{{"path", remotePath(path)}})};
    req.maxBytes = maxBytes;
    HttpResponse r = call(req);
    if (r.status == 409 && startsWith(summary(r), "path/not_found"))
        return std::nullopt;
    if (r.status != 200)
        fail(r, "downloading a file");
    // Only the body is moved out; the headers are still read below for the revision.
    RemoteFile f{std::move(r.body), {}};
    try {
        const json meta = json::parse(r.header("dropbox-api-result"));
        f.tag = meta.value("rev", std::string());
    } catch (const json::exception &) {
        throw RemoteError(RemoteError::Kind::protocol, "Dropbox sent a file without its description.");
    }
    return f;
}

bool DropboxStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                       const std::string &tag)
{
    // Without a tag, ifMatch has nothing to compare and falls back to overwriting, as
    // Precondition::none does.
    json mode = "overwrite";
    if (precondition == Precondition::createOnly)
        mode = "add";
    else if (precondition == Precondition::ifMatch && !tag.empty())
        mode = json{{".tag", "update"}, {"update", tag}};
    HttpRequest req;
    req.method = "POST";
    req.url = m_content + "/2/files/upload";
    // With autorename off, a clash comes back as a conflict instead of a renamed copy; mute spares
    // the user a desktop notification per upload.
    req.headers = {"Content-Type: application/octet-stream",
                   "Dropbox-API-Arg: " + headerJson(json{{"path", remotePath(path)},
                                                         {"mode", mode},
                                                         {"autorename", false},
                                                         {"mute", true}})};
    req.body = &data;
    const HttpResponse r = call(req);
    // A conflict is an expected "no" only if the caller set a precondition; with none it is
    // reported as a failure.
    if (r.status == 409 && precondition != Precondition::none && startsWith(summary(r), "path/conflict"))
        return false;
    if (r.status != 200)
        fail(r, "uploading a file");
    return true;
}

void DropboxStore::remove(const std::string &path)
{
    const HttpResponse r = rpc("/2/files/delete_v2", json{{"path", remotePath(path)}}.dump());
    // Deleting reports a missing path under path_lookup, not path as the other endpoints do. It
    // counts as removed, so a repeated removal succeeds.
    if (r.status == 200 || (r.status == 409 && startsWith(summary(r), "path_lookup/not_found")))
        return;
    fail(r, "removing a file");
}

} // namespace tallybird::core::sync

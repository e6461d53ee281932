#include "memory_store.h"

#include <chrono>
#include <map>
#include <mutex>

namespace tallybird::test {

using core::sync::RemoteEntry;
using core::sync::RemoteError;
using core::sync::RemoteFile;
using core::sync::RemoteListing;

namespace {

struct Node
{
    bool folder = false;
    wire::Bytes data;
    std::string tag;
    std::int64_t modifiedMs = 0;
};

// Paths as the engine writes them ("log/<id>/", "devices/x.json"), without trailing '/'.
std::string normalised(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::string parentOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isInside(const std::string &path, const std::string &folder)
{
    return folder.empty() || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The server's clock, to the second like an HTTP Date header.
std::int64_t serverNowMs()
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::int64_t(now.count()) * 1000;
}

} // namespace

struct MemoryStore::Server
{
    mutable std::mutex mutex;
    std::map<std::string, Node> nodes; // "" is the space's root folder
    std::uint64_t nextTag = 1;
    std::size_t requests = 0;

    const Node *find(const std::string &path) const
    {
        const auto it = nodes.find(path);
        return it == nodes.end() ? nullptr : &it->second;
    }
    bool isFolder(const std::string &path) const
    {
        const Node *n = find(path);
        return n && n->folder;
    }
    std::string newTag() { return "\"m" + std::to_string(nextTag++) + "\""; }
};

MemoryStore::MemoryStore() : m_server(std::make_shared<Server>()) {}

MemoryStore::MemoryStore(std::shared_ptr<Server> server) : m_server(std::move(server)) {}

MemoryStore::~MemoryStore() = default;

std::unique_ptr<MemoryStore> MemoryStore::sibling() const
{
    return std::unique_ptr<MemoryStore>(new MemoryStore(m_server));
}

std::size_t MemoryStore::requests() const
{
    std::lock_guard lock(m_server->mutex);
    return m_server->requests;
}

void MemoryStore::begin() const
{
    if (aborted())
        throw RemoteError(RemoteError::Kind::aborted, "Sync was stopped.");
    ++m_server->requests;
}

void MemoryStore::probe()
{
    ensureFolder("");
}

void MemoryStore::ensureFolder(const std::string &folder)
{
    std::lock_guard lock(m_server->mutex);
    begin();
    const std::string path = normalised(folder);
    if (const Node *n = m_server->find(path)) {
        if (!n->folder)
            throw RemoteError(RemoteError::Kind::conflict, "A file is in the way of a folder on the server.", 409);
        return;
    }
    if (!path.empty() && !m_server->isFolder(parentOf(path)))
        throw RemoteError(RemoteError::Kind::conflict, "The server reported a conflict while creating a folder.", 409);
    Node n;
    n.folder = true;
    n.modifiedMs = serverNowMs();
    m_server->nodes[path] = std::move(n);
}

std::optional<RemoteListing> MemoryStore::list(const std::string &folder, std::size_t maxEntries)
{
    std::lock_guard lock(m_server->mutex);
    begin();
    const std::string path = normalised(folder);
    if (!m_server->isFolder(path))
        return std::nullopt;
    RemoteListing out;
    out.serverNowMs = serverNowMs();
    for (auto it = path.empty() ? m_server->nodes.begin() : m_server->nodes.lower_bound(path + "/");
         it != m_server->nodes.end() && isInside(it->first, path); ++it) {
        if (it->first.empty() || parentOf(it->first) != path)
            continue; // the root itself, or deeper down
        if (out.entries.size() == maxEntries) {
            out.truncated = true;
            break;
        }
        RemoteEntry e;
        e.name = it->first.substr(path.empty() ? 0 : path.size() + 1);
        e.isFolder = it->second.folder;
        e.tag = it->second.tag;
        e.size = std::int64_t(it->second.data.size());
        e.modifiedMs = it->second.modifiedMs;
        out.entries.push_back(std::move(e));
    }
    return out;
}

std::optional<RemoteFile> MemoryStore::get(const std::string &path, std::size_t maxBytes)
{
    std::lock_guard lock(m_server->mutex);
    begin();
    const Node *n = m_server->find(normalised(path));
    if (!n || n->folder)
        return std::nullopt;
    if (n->data.size() > maxBytes)
        throw RemoteError(RemoteError::Kind::protocol, "A file on the server is larger than allowed.");
    return RemoteFile{n->data, n->tag};
}

bool MemoryStore::put(const std::string &path, const wire::Bytes &data, Precondition precondition,
                      const std::string &tag)
{
    std::lock_guard lock(m_server->mutex);
    begin();
    const std::string p = normalised(path);
    if (p.empty() || !m_server->isFolder(parentOf(p)))
        throw RemoteError(RemoteError::Kind::conflict, "The server reported a conflict while uploading a file.", 409);
    const Node *existing = m_server->find(p);
    if (existing && existing->folder)
        throw RemoteError(RemoteError::Kind::conflict, "A folder is in the way of a file on the server.", 409);
    if (precondition == Precondition::createOnly && existing)
        return false;
    // Like an HTTP server: an if-match write without a tag carries no condition.
    if (precondition == Precondition::ifMatch && !tag.empty() && (!existing || existing->tag != tag))
        return false;
    Node n;
    n.data = data;
    n.tag = m_server->newTag();
    n.modifiedMs = serverNowMs();
    m_server->nodes[p] = std::move(n);
    return true;
}

void MemoryStore::remove(const std::string &path)
{
    std::lock_guard lock(m_server->mutex);
    begin();
    const std::string p = normalised(path);
    if (p.empty()) {
        m_server->nodes.clear();
        return;
    }
    m_server->nodes.erase(p);
    for (auto it = m_server->nodes.lower_bound(p + "/"); it != m_server->nodes.end() && isInside(it->first, p);)
        it = m_server->nodes.erase(it);
}

} // namespace tallybird::test

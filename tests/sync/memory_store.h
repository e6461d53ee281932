#pragma once

// A RemoteStore held in memory, for tests that run the sync engine in process: folders that
// exist only once made (inside an existing parent), listings with change tags, sizes and
// second-precision server times, whole-file reads with a size cap, create-only and if-match
// writes, removal of files and whole folders, and abort. Several stores made with sibling()
// are clients of one server: what one writes, the others read.

#include "remote_store.h"

#include <cstddef>
#include <memory>

namespace tallybird::test {

class MemoryStore final : public core::sync::RemoteStore
{
public:
    // A new, empty server: even the space's root folder is made only by probe/ensureFolder("").
    MemoryStore();
    ~MemoryStore() override;

    // Another client of the same server, with an abort flag of its own.
    std::unique_ptr<MemoryStore> sibling() const;
    // Requests the server answered, from every client.
    std::size_t requests() const;

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<core::sync::RemoteListing> list(const std::string &folder,
                                                  std::size_t maxEntries = core::sync::kWholeListing) override;
    std::optional<core::sync::RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition = Precondition::none,
             const std::string &tag = {}) override;
    void remove(const std::string &path) override;

private:
    struct Server;
    explicit MemoryStore(std::shared_ptr<Server> server);
    // Throws RemoteError(aborted) once abort() was called; counts the request.
    void begin() const;

    std::shared_ptr<Server> m_server;
};

} // namespace tallybird::test

#pragma once

// A RemoteStore whose every request fails with one RemoteError, set at construction and
// changeable at any time (an unreachable server, a full disk, a revoked password): the twin
// of MemoryStore for the engine's failure paths. An aborted store fails with "aborted".

#include "remote_store.h"

#include <atomic>
#include <mutex>

namespace tallybird::test {

class FailingStore final : public core::sync::RemoteStore
{
public:
    explicit FailingStore(core::sync::RemoteError error);

    void setError(core::sync::RemoteError error);
    // Requests refused so far.
    int calls() const { return m_calls.load(); }

    void probe() override;
    void ensureFolder(const std::string &folder) override;
    std::optional<core::sync::RemoteListing> list(const std::string &folder,
                                                  std::size_t maxEntries = core::sync::kWholeListing) override;
    std::optional<core::sync::RemoteFile> get(const std::string &path, std::size_t maxBytes) override;
    bool put(const std::string &path, const wire::Bytes &data, Precondition precondition = Precondition::none,
             const std::string &tag = {}) override;
    void remove(const std::string &path) override;

private:
    [[noreturn]] void fail();

    mutable std::mutex m_mutex;
    core::sync::RemoteError m_error;
    std::atomic<int> m_calls{0};
};

} // namespace tallybird::test

#pragma once

// The storage a sync space lives in, reduced to what the engine needs: folders, listings with
// change tags, whole-file reads and writes (optionally conditional) and removal. WebDAV is one
// implementation; other providers implement the same interface.
//
// Paths are relative to the space's root folder and use '/' ("devices/<id>.json").

#include "wire.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybird::core::sync {

// A failed request. `message` is written for the person reading lastError: it names the
// cause and never contains credentials.
class RemoteError : public std::runtime_error
{
public:
    enum class Kind {
        auth,        // 401: wrong user name or password
        forbidden,   // 403
        notFound,    // 404 where the caller needed the file
        conflict,    // 409/412: a precondition or a missing parent
        rateLimited, // 429/503, see retryAfterSeconds
        full,        // 507
        server,      // other 5xx
        protocol,    // answer we cannot use (not WebDAV, malformed listing, ...)
        network,     // connection refused, reset, DNS, ...
        timeout,     // no progress in time
        tls,         // certificate or handshake problem
        aborted,     // shut down by us
    };
    RemoteError(Kind kind, std::string message, int httpStatus = 0, int retryAfterSeconds = 0)
        : std::runtime_error(std::move(message)), m_kind(kind), m_status(httpStatus),
          m_retryAfter(retryAfterSeconds)
    {
    }
    Kind kind() const { return m_kind; }
    int httpStatus() const { return m_status; }
    int retryAfterSeconds() const { return m_retryAfter; }

private:
    Kind m_kind;
    int m_status;
    int m_retryAfter;
};

struct RemoteEntry
{
    std::string name; // last path component, without a trailing '/'
    bool isFolder = false;
    std::string tag;  // changes whenever the content changes; may be empty for folders
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0; // server clock, second precision
};

struct RemoteListing
{
    std::vector<RemoteEntry> entries; // the folder's children, not the folder itself
    std::int64_t serverNowMs = 0;     // the response's Date header, 0 when absent
    // The folder holds more than the caller asked for: `entries` are the first ones only.
    bool truncated = false;
};

// No cap on a listing beyond the stores' own bounds.
inline constexpr std::size_t kWholeListing = std::size_t(-1);

struct RemoteFile
{
    wire::Bytes data;
    std::string tag;
};

class RemoteStore
{
public:
    enum class Precondition { none, createOnly, ifMatch };

    virtual ~RemoteStore() = default;

    // Checks that the configured location works and that the root folder exists or can be
    // created; throws RemoteError naming the cause.
    virtual void probe() = 0;
    // Creates `folder` (and nothing above it) when it does not exist.
    virtual void ensureFolder(const std::string &folder) = 0;
    // The children of `folder`, or nullopt when the folder does not exist. At most
    // `maxEntries` of them are read (and no further pages fetched); `truncated` tells that
    // there were more.
    virtual std::optional<RemoteListing> list(const std::string &folder,
                                              std::size_t maxEntries = kWholeListing) = 0;
    // The file, or nullopt when it does not exist; RemoteError(protocol) when it is larger
    // than `maxBytes` (the transfer stops there).
    virtual std::optional<RemoteFile> get(const std::string &path, std::size_t maxBytes) = 0;
    // Writes the whole file. False when the precondition failed (the file exists for
    // createOnly, or its tag differs for ifMatch); servers without conditional writes
    // ignore the precondition.
    virtual bool put(const std::string &path, const wire::Bytes &data,
                     Precondition precondition = Precondition::none, const std::string &tag = {}) = 0;
    // Removes a file or a folder with its content; a missing one is not an error.
    virtual void remove(const std::string &path) = 0;

    // Requests in flight and later ones fail with RemoteError(aborted) once set.
    void abort() { m_aborted.store(true); }
    bool aborted() const { return m_aborted.load(); }

protected:
    std::atomic<bool> m_aborted{false};
};

} // namespace tallybird::core::sync

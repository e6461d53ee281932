#pragma once

// The serving end of device links: a TLS 1.3 listener that admits only devices whose
// certificate pin is published in the sync space, answers only for file-list lines that
// this device put into its own history, and takes join requests to an encrypted space.

#include "link_identity.h"
#include "link_join.h"
#include "link_limits.h"
#include "link_tls.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace tallybird::core::link {

class LinkServer
{
public:
    struct Hooks
    {
        // The client id of the space's device with this pin, if any.
        std::function<std::optional<std::string>(const std::string &pin)> deviceForPin;
        // Every line of the file-list entries this device captured itself.
        std::function<std::unordered_set<std::string>()> servedLines;
        std::function<LinkLimits()> limits;
        std::function<std::string()> name;
        std::string clientId;
        // Answers POST /v1/join (empty, or nullopt from it: 409).
        JoinHandler join;
    };

    LinkServer(std::shared_ptr<LinkIdentity> identity, Hooks hooks);
    ~LinkServer();
    LinkServer(const LinkServer &) = delete;
    LinkServer &operator=(const LinkServer &) = delete;

    // Listens on `bindAddress` (numeric; "" = every IPv4 interface) and `port` (0 or taken:
    // one the system picks). Answers the port. Throws LinkError.
    std::uint16_t start(const std::string &bindAddress, std::uint16_t port);
    // Closes the listener and ends every connection; returns when all threads are joined.
    void stop();

private:
    struct Connection
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    // A connection whose handshake is complete: served on a thread of its own if its key
    // belongs to a device of the space and there is room.
    void authenticated(std::unique_ptr<TlsConnection> conn);
    void serve(std::unique_ptr<TlsConnection> conn, const std::string &peer);
    void logStrangers(std::chrono::steady_clock::time_point now);
    void serveFiles(TlsConnection &conn, const std::string &peer, const std::string &body,
                    const LinkLimits &limits);
    void serveJoin(TlsConnection &conn, const std::string &peer, const std::string &body);
    void reap(bool all);

    std::shared_ptr<LinkIdentity> m_identity;
    Hooks m_hooks;
    std::unique_ptr<TlsContext> m_ctx;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<std::unique_ptr<Connection>> m_connections; // guarded by m_mutex
    std::map<std::string, std::uint32_t> m_activePerPeer;  // guarded by m_mutex
    std::uint32_t m_activeTotal = 0;                       // guarded by m_mutex
    // Refusals of keys from outside the space not logged yet (accept thread only).
    std::uint64_t m_strangersRefused = 0;
    std::chrono::steady_clock::time_point m_strangersLogged{};
};

} // namespace tallybird::core::link

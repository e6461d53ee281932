#pragma once

// Device links of this core: the listener (open only while cloud sync is configured), the
// status probes of the other devices, the file fetches behind requestRemoteFilePaste, each on
// a thread of its own so that the call workers stay free, and the key exchange of a join.

#include "link_advert.h"
#include "link_join.h"
#include "link_identity.h"
#include "link_limits.h"
#include "records.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tallybird::core {
class Database;
}

namespace tallybird::core::link {

class LinkServer;
class TlsContext;

class LinkHost
{
public:
    virtual ~LinkHost() = default;
    virtual Database &database() = 0;
    virtual std::string clientId() = 0;
    virtual std::string localName() = 0;
};

class LinkManager
{
public:
    LinkManager(LinkHost &host, std::filesystem::path dataDir);
    ~LinkManager();
    LinkManager(const LinkManager &) = delete;
    LinkManager &operator=(const LinkManager &) = delete;

    // Opens the listener and starts probing (cloud sync is configured). Idempotent.
    void start();
    // Closes the listener, cancels fetches and forgets the peers (sync was disconnected).
    void stop();
    // stop(), and refuses to start again (the process is ending). Returns within ~3 s.
    void shutdown();

    std::optional<LinkAdvert> advert() const;
    void peersSeen(std::vector<PeerRecord> peers);
    // The statuses and addresses of devices, laid over the list the sync engine knows.
    std::vector<ClientEntry> decorate(std::vector<ClientEntry> clients) const;

    // Fetches `paths` from `sourceClientId`. Fails at once (answer through `done` on the
    // calling thread) when the source is unknown or not reachable; otherwise runs on a
    // transfer thread and calls `done` from there.
    void fetch(const std::string &sourceClientId, std::vector<std::string> paths,
               std::function<void(RemoteFilePasteResult)> done);

    // Joining over the link, the approving side: a pinned connection to the listed device
    // `clientId`, POST /v1/join with this device's id and `ownKey`, the peer's key in the
    // answer, and the session's exported keying material. Blocks for at most the handshake
    // and idle deadlines; throws std::runtime_error with a readable reason.
    JoinExchange exchangeJoinKeys(const std::string &clientId, const sync::crypto::PublicKey &ownKey);
    // The joining side: answers POST /v1/join from devices of the space (empty: 409 to all).
    void setJoinHandler(JoinHandler handler);

    // Removes received folders older than a day.
    void cleanReceived();

    static constexpr const char *kNotReachable = "The source device is not reachable.";

private:
    struct Peer
    {
        PeerRecord record;
        bool linkUp = false;
        int failures = 0;
        std::string goodAddress;
    };
    struct Transfer
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void probeLoop();
    void probeOnce();
    bool isTerminating() const;
    void reapTransfers(bool all);
    bool allowedPeerAddress(const std::string &address) const;
    std::optional<std::string> deviceForPin(const std::string &pin) const;
    std::optional<sync::crypto::PublicKey> answerJoin(const std::string &peer, const sync::crypto::PublicKey &key,
                                                      const wire::Bytes &exporter);
    std::unordered_set<std::string> servedLines();
    LinkLimits limits();

    LinkHost &m_host;
    std::filesystem::path m_dataDir;
    const bool m_testMode;     // TALLYBIRD_LINK_ADDRESS is set: loopback addresses allowed
    std::vector<std::string> m_configuredAddresses;
    std::chrono::milliseconds m_probePeriod;

    std::mutex m_controlMutex; // start/stop/shutdown
    std::shared_ptr<LinkIdentity> m_identity;
    std::unique_ptr<TlsContext> m_clientCtx;
    std::unique_ptr<LinkServer> m_server;
    std::thread m_probeThread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_shutDown{false};
    std::atomic<bool> m_cancelTransfers{false};

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::optional<LinkAdvert> m_advert;
    std::map<std::string, Peer> m_peers;
    JoinHandler m_joinHandler;
    std::list<std::unique_ptr<Transfer>> m_transfers;
};

// Addresses of this machine to publish: interfaces that are up, not loopback and not
// container bridges; private IPv4 first.
std::vector<std::string> detectLanAddresses();
// Private, CGNAT or link-local ranges (IPv4 and IPv6).
bool isLanAddress(const std::string &address);

} // namespace tallybird::core::link

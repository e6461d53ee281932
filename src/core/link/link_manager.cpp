/*
 * Runs device links with one listener, one probe thread and one thread per file fetch. start()
 * loads the key, opens the listener, sets the advert and begins probing; stop() ends all of that,
 * and shutdown() makes the stop final. peersSeen() replaces the peer table, probeOnce() records in
 * it which peers answer, and fetches, joins, pin lookups and decorate() read it. m_controlMutex
 * keeps start and stop apart. m_mutex guards the peers, advert, join handler and transfer list,
 * and is released before probes, key exchanges and thread joins, because the listener's hooks need
 * it too.
 */
#include "link_manager.h"

#include "database.h"
#include "formats.h"
#include "link_paths.h"
#include "link_receiver.h"
#include "link_server.h"
#include "link_tls.h"
#include "logger.h"
#include "settings_store.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tallybird::core::link {

namespace {

constexpr const char *kLog = "core.link";
constexpr const char *kPortKey = "link.port";
constexpr std::chrono::milliseconds kProbeTimeout{1500};
constexpr std::chrono::hours kReceivedMaxAge{24};

std::vector<std::string> splitList(const char *text)
{
    std::vector<std::string> out;
    if (!text)
        return out;
    std::string s(text);
    std::size_t start = 0;
    // After the last item `end` is the length, so `start` becomes length + 1 and the loop ends;
    // `<=` lets a trailing comma yield one more item, which is empty and dropped.
    while (start <= s.size()) {
        std::size_t end = s.find(',', start);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(start, end - start);
        // For an item of spaces only, the search returns npos and everything is erased; the next
        // line then computes npos + 1, which wraps to 0, and erases nothing more from the empty
        // string.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty())
            out.push_back(item);
        start = end + 1;
    }
    return out;
}

bool isLoopback(const std::string &address)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

// Accepts numeric addresses only; a host name parses as neither family and is refused.
bool isLanAddress(const std::string &address)
{
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        const std::uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168) ||
               (a >> 22) == ((100u << 2) | 1) /* 100.64/10 */ || (a >> 16) == (169u << 8 | 254);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return (v6.s6_addr[0] & 0xfe) == 0xfc; // unique local; link-local needs a scope
    return false;
}

std::vector<std::string> detectLanAddresses()
{
    std::vector<std::string> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested here
        // before its family is read below.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) || !i->ifa_name)
            continue;
        const std::string name = i->ifa_name;
        if (name.rfind("docker", 0) == 0 || name.rfind("br-", 0) == 0 || name.rfind("veth", 0) == 0)
            continue;
        if (i->ifa_addr->sa_family != AF_INET)
            continue; // the listener takes IPv4
        char buf[INET6_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        // Public addresses of this machine are left out of what gets published, and an address
        // found on two interfaces is listed once.
        if (isLanAddress(buf) && std::find(out.begin(), out.end(), buf) == out.end())
            out.emplace_back(buf);
    }
    ::freeifaddrs(list);
    // 192.168/16 and 10/8 before CGNAT and link-local.
    std::stable_sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        // Testing for "100." is enough here, since isLanAddress has let through only 100.64/10
        // from that block. The stable sort keeps the system's order within a rank.
        auto rank = [](const std::string &s) { return s.rfind("169.254.", 0) == 0 ? 2 : s.rfind("100.", 0) == 0 ? 1 : 0; };
        return rank(a) < rank(b);
    });
    // Cutting after the sort means link-local addresses are the first to be dropped.
    if (out.size() > 8)
        out.resize(8);
    return out;
}

// The environment is read once, here, so later changes to the variables do not affect this object.
// Probing rounds are 10 s apart, or 1 s with the fast test timing.
LinkManager::LinkManager(LinkHost &host, std::filesystem::path dataDir)
    : m_host(host), m_dataDir(std::move(dataDir)),
      m_testMode(std::getenv("TALLYBIRD_LINK_ADDRESS") && *std::getenv("TALLYBIRD_LINK_ADDRESS")),
      m_configuredAddresses(splitList(std::getenv("TALLYBIRD_LINK_ADDRESS"))),
      m_probePeriod([] {
          const char *t = std::getenv("TALLYBIRD_SYNC_TEST_TIMING");
          return std::chrono::milliseconds(t && std::string(t) == "fast" ? 1000 : 10000);
      }())
{
}

LinkManager::~LinkManager() { shutdown(); }

// Reads the settings anew on each call, so a changed limit applies to the next fetch or join
// without a restart.
LinkLimits LinkManager::limits() { return LinkLimits::load(SettingsStore(m_host.database())); }

void LinkManager::cleanReceived() { removeOldReceived(m_dataDir / "received", kReceivedMaxAge); }

// Does nothing when already running or after shutdown(). A failure is logged and not thrown;
// m_running is set only after the listener is open and the advert is stored, so a failed start
// leaves fetch() and exchangeJoinKeys() refusing work.
void LinkManager::start()
{
    std::lock_guard control(m_controlMutex);
    if (m_running || m_shutDown)
        return;
    try {
        // The key and client context are kept across stop(), so a later start() reuses them and
        // the pin stays the same.
        if (!m_identity) {
            m_identity = LinkIdentity::loadOrCreate(m_dataDir / "link");
            m_clientCtx = std::make_unique<TlsContext>(*m_identity, false);
        }
        LinkServer::Hooks hooks;
        // The hooks capture `this`, and several take m_mutex. The server must therefore be stopped
        // before this object goes away, and never while m_mutex is held.
        hooks.deviceForPin = [this](const std::string &pin) { return deviceForPin(pin); };
        hooks.servedLines = [this] { return servedLines(); };
        hooks.limits = [this] { return limits(); };
        hooks.name = [this] { return m_host.localName(); };
        hooks.clientId = m_host.clientId();
        hooks.join = [this](const std::string &peer, const sync::crypto::PublicKey &key, const wire::Bytes &exporter) {
            return answerJoin(peer, key, exporter);
        };
        auto server = std::make_unique<LinkServer>(m_identity, std::move(hooks));
        SettingsStore settings(m_host.database());
        const std::int64_t kept = settings.integer(kPortKey).value_or(0);
        const std::string bind = m_configuredAddresses.size() == 1 ? m_configuredAddresses[0] : std::string();
        // Asks for the port used last time, so that addresses already published stay valid; a
        // missing or out-of-range setting becomes 0. The port actually obtained is stored below if
        // it differs.
        const std::uint16_t port = server->start(bind, kept > 0 && kept < 65536 ? std::uint16_t(kept) : 0);
        if (port != kept)
            m_host.database().transaction(
                [&](const Database::Session &s) { SettingsStore::setInteger(s, kPortKey, port); });
        LinkAdvert advert;
        advert.port = port;
        advert.pin = m_identity->pin();
        advert.lan = m_configuredAddresses.empty() ? detectLanAddresses() : m_configuredAddresses;
        m_server = std::move(server);
        {
            std::lock_guard lock(m_mutex);
            m_advert = advert;
        }
        // Clearing the flag cannot revive an old fetch: stop() has joined every transfer thread
        // before it releases m_controlMutex.
        m_cancelTransfers = false;
        m_running = true;
        m_probeThread = std::thread([this] { probeLoop(); });
    } catch (const std::exception &e) {
        logWarning(kLog, std::string("device link not available: ") + e.what());
    }
}

// Both flags are set before anything is joined, because probes and fetches poll them to break off
// early. Calling it when nothing runs is harmless, as each step checks for something to end.
void LinkManager::stop()
{
    std::lock_guard control(m_controlMutex);
    m_running = false;
    m_cancelTransfers = true;
    {
        // Taking the lock before notifying closes a gap: otherwise the probe thread could test
        // m_running, miss the notification and then sleep for a whole period.
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    if (m_probeThread.joinable())
        m_probeThread.join();
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    // Must run without m_mutex, which reapTransfers() takes itself.
    reapTransfers(true);
    std::lock_guard lock(m_mutex);
    m_advert.reset();
    m_peers.clear();
}

void LinkManager::shutdown()
{
    // Set before stop(), so a start() that gets m_controlMutex afterwards sees it and returns,
    // while one already under way is torn down by stop().
    m_shutDown = true;
    stop();
}

// Polled by running fetches and join exchanges as their cancel test. It stays true after stop()
// until the next start().
bool LinkManager::isTerminating() const { return m_cancelTransfers.load() || m_shutDown.load(); }

std::optional<LinkAdvert> LinkManager::advert() const
{
    std::lock_guard lock(m_mutex);
    return m_advert;
}

// `peers` is the complete listing: a device missing from it is forgotten, and its pin is no longer
// accepted by deviceForPin(). Devices still listed keep their probe results.
void LinkManager::peersSeen(std::vector<PeerRecord> peers)
{
    std::lock_guard lock(m_mutex);
    bool added = false;
    std::map<std::string, Peer> next;
    for (PeerRecord &r : peers) {
        auto it = m_peers.find(r.clientId);
        Peer p;
        if (it != m_peers.end()) {
            p = std::move(it->second);
            // A changed pin, port or address list makes the remembered address unreliable. linkUp
            // and the failure count stay, so the device does not flicker to disconnected before
            // the next probe.
            if (p.record.link.pin != r.link.pin || p.record.link.port != r.link.port ||
                p.record.link.lan != r.link.lan)
                p.goodAddress.clear();
        } else {
            added = true;
        }
        p.record = std::move(r);
        next[p.record.clientId] = std::move(p);
    }
    m_peers = std::move(next);
    if (added)
        m_wake.notify_all();
}

// Maps the pin of a connecting device to its client id; nullopt means no listed device has it.
// Empty pins are skipped so that an empty argument cannot match a device that publishes no link.
std::optional<std::string> LinkManager::deviceForPin(const std::string &pin) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[id, p] : m_peers)
        if (!p.record.link.pin.empty() && p.record.link.pin == pin)
            return id;
    return std::nullopt;
}

// Keeps a published address from steering connections outside the local network. Loopback counts
// only when TALLYBIRD_LINK_ADDRESS is set, which lets several instances run on one machine.
bool LinkManager::allowedPeerAddress(const std::string &address) const
{
    return isLanAddress(address) || (m_testMode && isLoopback(address));
}

// Runs the query on each call, so entries deleted since then drop out of the set; the joins need
// both the entry and its data to exist.
std::unordered_set<std::string> LinkManager::servedLines()
{
    // Only file lists captured on this device (recorded at capture time), never entries that
    // arrived from other devices, whatever source they name.
    std::unordered_set<std::string> lines;
    m_host.database().withSession([&](const Database::Session &s) {
        Statement st = s.prepare(
            "SELECT d.data FROM link_local_files l JOIN entries e ON e.id = l.entry_id "
            "JOIN entry_data d ON d.entry_id = e.id WHERE e.format = ?1");
        st.bindText(1, formats::formatName(formats::Format::fileList));
        while (st.step()) {
            const wire::Bytes data = st.columnBlob(0);
            for (std::string &line : fileListLines(std::string_view(reinterpret_cast<const char *>(data.data()), data.size())))
                lines.insert(std::move(line));
        }
    });
    return lines;
}

void LinkManager::probeLoop()
{
    blockSigpipeInThisThread();
    while (m_running) {
        probeOnce();
        std::unique_lock lock(m_mutex);
        // The predicate makes only stopping end the wait early; it also covers a stop that came
        // before the wait began.
        m_wake.wait_for(lock, m_probePeriod, [this] { return !m_running; });
    }
}

// Works on a copy of the peers so that m_mutex is free during the network calls, which may take up
// to kProbeTimeout per address. Results are then written to the live table under the lock, one
// peer at a time.
void LinkManager::probeOnce()
{
    std::vector<Peer> snapshot;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[id, p] : m_peers)
            snapshot.push_back(p);
    }
    for (Peer &p : snapshot) {
        if (!m_running)
            return;
        bool ok = false;
        std::string good;
        if (!p.record.offline && p.record.link.port && !p.record.link.pin.empty()) {
            // Only addresses of the local network (the space names them; the probe sends
            // nothing but the fixed hello).
            std::vector<std::string> candidates;
            // The address that answered last time goes first, so a steady peer usually costs one
            // connection. It needs no new check: it passed allowedPeerAddress() when first tried.
            if (!p.goodAddress.empty())
                candidates.push_back(p.goodAddress);
            for (const std::string &a : p.record.link.lan)
                if (a != p.goodAddress && allowedPeerAddress(a))
                    candidates.push_back(a);
            for (const std::string &a : candidates) {
                if (probeHello(*m_clientCtx, a, p.record.link.port, p.record.link.pin, p.record.clientId, kProbeTimeout,
                               [this] { return !m_running; })) {
                    ok = true;
                    good = a;
                    break;
                }
            }
        }
        std::lock_guard lock(m_mutex);
        // Looked up again because peersSeen() may have dropped the device during the probe; a
        // pointer kept from before could dangle.
        auto it = m_peers.find(p.record.clientId);
        if (it == m_peers.end())
            continue;
        Peer &live = it->second;
        if (ok) {
            if (!live.linkUp)
                logInfo(kLog, "device " + live.record.clientId.substr(0, 8) + " is reachable");
            live.linkUp = true;
            live.failures = 0;
            live.goodAddress = good;
        } else if (p.record.offline) {
            live.linkUp = false;
            // A stale heartbeat needs no second failed probe. Starting from 2 also means that once
            // the device is back, only a successful probe marks it reachable.
            live.failures = 2;
        } else if (++live.failures == 1 && live.linkUp) {
            logInfo(kLog, "device " + live.record.clientId.substr(0, 8) + " missed one probe; still counted reachable");
        } else if (live.failures >= 2 && live.linkUp) {
            // Two failed probes in a row, not one, before a reachable device counts as gone.
            live.linkUp = false;
            logInfo(kLog, "device " + live.record.clientId.substr(0, 8) + " is no longer reachable");
        }
    }
}

// Changes only addresses and statuses; entries are neither added nor removed, and a device not in
// the peer table passes through as it came.
std::vector<ClientEntry> LinkManager::decorate(std::vector<ClientEntry> clients) const
{
    const std::string me = m_host.clientId();
    std::lock_guard lock(m_mutex);
    for (ClientEntry &c : clients) {
        if (c.clientId == me) {
            if (m_advert) {
                c.lanIp = m_advert->lan.empty() ? std::string() : m_advert->lan.front();
                c.lanPort = m_advert->port;
            }
            continue;
        }
        const auto it = m_peers.find(c.clientId);
        if (it == m_peers.end())
            continue;
        const Peer &p = it->second;
        if (!p.record.link.lan.empty() || !p.goodAddress.empty()) {
            // Prefers the address that answered a probe over the first published one, which may
            // belong to a network this device cannot reach.
            c.lanIp = p.goodAddress.empty() ? p.record.link.lan.front() : p.goodAddress;
            c.lanPort = p.record.link.port;
        }
        // An offline status from the sync engine is kept. Otherwise a listed peer becomes lan or
        // disconnected by its probes, but only while links run, since without probes linkUp says
        // nothing.
        if (c.status != ClientStatus::offline && m_running)
            c.status = p.linkUp && !p.record.offline ? ClientStatus::lan : ClientStatus::disconnected;
    }
    return clients;
}

// With `all` false it collects only finished transfers; with `all` true it also waits for running
// ones, so the cancel flag must be set first.
void LinkManager::reapTransfers(bool all)
{
    std::list<std::unique_ptr<Transfer>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_transfers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside m_mutex, because a transfer's `done` callback may call methods that take that
    // lock and would then block forever.
    for (auto &t : finished)
        if (t->thread.joinable())
            t->thread.join();
}

// Finished threads are reaped here, at the next fetch, or in stop(). `done` is called once on each
// path: by `fail` on the calling thread or at the end of the transfer thread.
void LinkManager::fetch(const std::string &sourceClientId, std::vector<std::string> paths,
                        std::function<void(RemoteFilePasteResult)> done)
{
    // Holds `done` by reference, so it must not be used after `done` has been moved into the
    // thread below.
    auto fail = [&](const std::string &text) { done(RemoteFilePasteResult{{}, text}); };
    if (!m_running || m_shutDown)
        return fail("Cloud sync is not configured, so other devices cannot be reached.");
    if (paths.empty())
        return fail("No files were requested.");
    reapTransfers(false);
    FetchRequest request;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_peers.find(sourceClientId);
        if (it == m_peers.end())
            return fail("The source device is not a device of this sync space.");
        const Peer &p = it->second;
        if (!p.linkUp || p.record.offline)
            return fail(kNotReachable);
        if (!p.goodAddress.empty())
            request.addresses.push_back(p.goodAddress);
        for (const std::string &a : p.record.link.lan)
            if (a != p.goodAddress && allowedPeerAddress(a))
                request.addresses.push_back(a);
        request.port = p.record.link.port;
        request.pin = p.record.link.pin;
    }
    request.paths = std::move(paths);
    request.receivedRoot = m_dataDir / "received";
    request.limits = limits();
    auto transfer = std::make_unique<Transfer>();
    Transfer *raw = transfer.get();
    std::lock_guard lock(m_mutex);
    // Checked again under the lock, as stop() may have run since the first test. Either this sees
    // the flags, or the transfer is in the list before stop() collects it; no thread escapes the
    // join.
    if (!m_running || m_cancelTransfers)
        return fail("The transfer was cancelled.");
    transfer->thread = std::thread([this, raw, request = std::move(request), done = std::move(done)] {
        blockSigpipeInThisThread();
        RemoteFilePasteResult result;
        try {
            result.directory = fetchFiles(*m_clientCtx, request, [this] { return isTerminating(); }).string();
            logInfo(kLog, "received files from another device");
        } catch (const std::exception &e) {
            result.error = e.what();
            logWarning(kLog, std::string("fetching files failed: ") + e.what());
        }
        done(std::move(result));
        // Set last, after the callback: a callback that calls fetch() again would otherwise have
        // its own thread reaped and try to join itself.
        raw->done = true;
    });
    m_transfers.push_back(std::move(transfer));
}

void LinkManager::setJoinHandler(JoinHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_joinHandler = std::move(handler);
}

// Copies the handler under the lock, so setJoinHandler() can replace it while a call is running;
// that call finishes with the old one.
std::optional<sync::crypto::PublicKey> LinkManager::answerJoin(const std::string &peer,
                                                               const sync::crypto::PublicKey &key,
                                                               const wire::Bytes &exporter)
{
    JoinHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_joinHandler;
    }
    // Called outside the lock: the handler may look at the links (decorate, advert).
    if (!handler)
        return std::nullopt;
    return handler(peer, key, exporter);
}

// Unlike fetch(), this does not ask for a successful probe first: a published port, pin and at
// least one permitted address are enough, and the connection itself shows whether the device can
// be reached.
JoinExchange LinkManager::exchangeJoinKeys(const std::string &clientId, const sync::crypto::PublicKey &ownKey)
{
    if (!m_running || m_shutDown)
        throw std::runtime_error("The device link is not running, so the other device cannot be reached.");
    JoinRequest request;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_peers.find(clientId);
        if (it == m_peers.end())
            throw std::runtime_error("The device is not listed in this sync space.");
        const Peer &p = it->second;
        if (!p.record.link.port || p.record.link.pin.empty())
            throw std::runtime_error("The device has not published a device link.");
        if (!p.goodAddress.empty())
            request.addresses.push_back(p.goodAddress);
        for (const std::string &a : p.record.link.lan)
            if (a != p.goodAddress && allowedPeerAddress(a))
                request.addresses.push_back(a);
        if (request.addresses.empty())
            throw std::runtime_error("The device has published no address on the local network.");
        request.port = p.record.link.port;
        request.pin = p.record.link.pin;
    }
    request.peerClientId = clientId;
    request.ownClientId = m_host.clientId();
    request.ownKey = ownKey;
    request.limits = limits();
    // Runs without m_mutex on the caller's thread, and stop() or shutdown() cancels it through
    // isTerminating().
    JoinExchange exchange = requestJoin(*m_clientCtx, request, [this] { return isTerminating(); });
    logInfo(kLog, "exchanged join keys with device " + clientId.substr(0, 8) + " over the link");
    return exchange;
}

} // namespace tallybird::core::link

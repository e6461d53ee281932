/*
 * Serves the device link with one accept thread and one thread per authenticated connection. The
 * accept thread polls the listening socket and steps unfinished TLS handshakes without blocking,
 * closing some by deadline and by cap. A finished handshake whose pin belongs to a known device is
 * handed to its own thread, which parses one request and answers hello, join or files. The
 * connection list and the transfer counts are shared between threads under m_mutex, while pending
 * handshakes and the counts of refused strangers stay on the accept thread. Stopping ends the
 * accept thread first and then joins the serving threads.
 */
#include "link_server.h"

#include "link_paths.h"
#include "link_protocol.h"
#include "logger.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace tallybird::core::link {

namespace {

constexpr const char *kLog = "core.link";
// Size of the read buffer in serveFiles, which is allocated once per transfer and reused for each
// file.
constexpr std::size_t kChunk = 256 * 1024;
// Connections of devices of the space beyond this many at once are closed after their
// handshake.
constexpr std::size_t kMaxConnections = 32;
// At most this many connections are taken from the listen queue per turn of the accept loop,
// so that the handshakes under way are stepped between bursts.
constexpr int kAcceptBurst = 64;
// A new connection is never closed by a cap before it had this long to start its handshake:
// a device's hello follows its connect within milliseconds, so what is still unfinished
// after this is a connection that holds a slot, and only those count against the cap of
// their address.
constexpr std::chrono::milliseconds kGrace{250};
// Closed unfinished handshakes are logged as a count, at most this often.
constexpr std::chrono::seconds kDropLogPeriod{10};

using Clock = std::chrono::steady_clock;

using json = nlohmann::json;

// Owns one descriptor and closes it on scope exit. It can be neither copied nor moved, so code
// that stores it in a container has to hold it through a pointer.
struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

std::string reason(int code)
{
    switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    default: return "Internal Server Error";
    }
}

// Writes a complete short answer. The Content-Length lets the peer read the body by count, and
// Connection: close states that one connection carries one request.
void answer(TlsConnection &conn, int code, const std::string &body, const char *type = "text/plain")
{
    const std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason(code) +
                             "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    conn.writeAll(head.data(), head.size());
    conn.writeAll(body.data(), body.size());
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A connection whose handshake is under way, stepped by the accept loop.
struct Pending
{
    std::unique_ptr<TlsConnection> conn;
    std::string address;
    Clock::time_point since;
    std::uint64_t order = 0;

    // How far the handshake got: 0 nothing arrived, 1 some bytes of a hello, 2 a complete
    // hello arrived and was answered.
    int progress() const { return conn->bytesSent() > 0 ? 2 : conn->bytesReceived() > 0 ? 1 : 0; }
    // A silent connection gets the shorter of the two limits. With 10 s for the whole handshake
    // and 3 s for the first bytes, it is closed after 3 s, while one that sent a single byte has
    // until 10 s, counted from the same start.
    Clock::time_point deadline(const LinkLimits &l) const
    {
        const auto whole = since + std::chrono::milliseconds(l.handshakeTimeoutMs);
        if (progress() > 0)
            return whole;
        return std::min(whole, since + std::chrono::milliseconds(l.firstBytesTimeoutMs));
    }
};

// Gives the numeric address without the port, so that connections from one host share a key in the
// per-address counts. Other address families give an empty text.
std::string addressOf(const sockaddr_storage &ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(ss).sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr, buf, sizeof buf);
    return buf;
}

// A request refused with an HTTP status.
struct Refusal
{
    int code;
    std::string text;
};

} // namespace

LinkServer::LinkServer(std::shared_ptr<LinkIdentity> identity, Hooks hooks)
    : m_identity(std::move(identity)), m_hooks(std::move(hooks))
{
    m_ctx = std::make_unique<TlsContext>(*m_identity, true);
}

LinkServer::~LinkServer() { stop(); }

// Binds, listens and starts the accept thread, then returns the port really in use, which can
// differ from the one asked for. Throws LinkError when the address does not parse or a socket step
// fails.
std::uint16_t LinkServer::start(const std::string &bindAddress, std::uint16_t port)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    // Fills the socket address for a given port; a lambda because the fallback below needs it
    // again with port 0. IPv6 is tried first, then IPv4, and an empty address means all IPv4
    // interfaces. False means the text is neither kind of address.
    auto fill = [&](std::uint16_t p) {
        ss = {};
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        auto *v4 = reinterpret_cast<sockaddr_in *>(&ss);
        if (!bindAddress.empty() && ::inet_pton(AF_INET6, bindAddress.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(p);
            len = sizeof(sockaddr_in6);
            return true;
        }
        v4->sin_family = AF_INET;
        v4->sin_port = htons(p);
        len = sizeof(sockaddr_in);
        if (bindAddress.empty()) {
            v4->sin_addr.s_addr = htonl(INADDR_ANY);
            return true;
        }
        return ::inet_pton(AF_INET, bindAddress.c_str(), &v4->sin_addr) == 1;
    };
    if (!fill(port))
        throw LinkError(LinkError::Kind::local, "invalid link address " + bindAddress);
    // The listener is non-blocking so that the accept burst ends with an error once the queue is
    // empty, instead of hanging the thread that also drives the handshakes.
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw LinkError(LinkError::Kind::local, std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        // The kept port is taken (or not allowed): let the system pick one.
        fill(0);
        // With port 0 the first bind already let the system choose, so a second try would not
        // help. With a fixed port such as 5000 taken, the second bind uses port 0 and the system
        // picks a free one.
        if (port == 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
            // Saved first because close may overwrite errno before the message is built.
            const int err = errno;
            ::close(fd);
            throw LinkError(LinkError::Kind::local, std::string("the link port could not be opened: ") + std::strerror(err));
        }
    }
    if (::listen(fd, 128) != 0) {
        const int err = errno;
        ::close(fd);
        throw LinkError(LinkError::Kind::local, std::string("listen: ") + std::strerror(err));
    }
    // The socket is asked for its port because the system may have chosen it.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &blen);
    const std::uint16_t actual = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                                  : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    m_listenFd = fd;
    // Cleared before the thread starts, since the loop ends as soon as it sees the flag set; this
    // also lets a stopped server start again.
    m_stop = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    logInfo(kLog, "device link listening on port " + std::to_string(actual));
    return actual;
}

// Can be called more than once, as the destructor does after an explicit stop: a joined thread and
// a closed descriptor are skipped.
void LinkServer::stop()
{
    m_stop = true;
    // The accept thread is joined before the listening descriptor is closed, so the loop cannot
    // poll a number that has been closed or reused. It also means that no connection is added
    // while reap(true) empties the list.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    reap(true);
}

// Joins the threads of finished connections, or of all when `all` is set. Entries are moved out
// under the mutex and joined after it is released, because a serving thread takes the same mutex
// to give back its transfer slot and would otherwise wait for ever.
void LinkServer::reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : finished)
        if (c->thread.joinable())
            c->thread.join();
}

void LinkServer::acceptLoop()
{
    blockSigpipeInThisThread();
    // Handshakes run here, all in one poll loop and without blocking, so that connections
    // that send nothing or crawl cost a descriptor for a bounded time and no thread. Only a
    // finished handshake from a device of the space gets a thread and a serving slot.
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    std::uint64_t order = 0;
    // A copy of the limits, read again about once a second in the loop, so that changed settings
    // apply without asking the hook on each turn.
    LinkLimits limits = m_hooks.limits();
    Clock::time_point limitsRead = Clock::now();
    Clock::time_point acceptPausedUntil{};
    std::uint64_t dropped = 0;
    Clock::time_point dropLogged = Clock::now();
    const auto stopFn = [this] { return m_stop.load(); };

    // The pending connection to close first: the least advanced, then one past its grace
    // before a young one, then the oldest. Only from `address` (any when null), never `keep`;
    // young ones only when `youngToo`. pending.size() when there is none.
    auto victim = [&](const std::string *address, std::size_t keep, bool youngToo, Clock::time_point now) {
        std::size_t best = pending.size();
        std::tuple<int, bool, std::uint64_t> bestKey;
        // Keys compare left to right and the smallest loses its place. A silent connection of
        // order 9 past its grace, (0, false, 9), is chosen before one that sent bytes, (1, false,
        // 3), although the latter is older.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const Pending &p = pending[i];
            const bool young = now - p.since < kGrace;
            if (i == keep || (address && p.address != *address) || (young && !youngToo))
                continue;
            const std::tuple<int, bool, std::uint64_t> key{p.progress(), young, p.order};
            if (best == pending.size() || key < bestKey) {
                best = i;
                bestKey = key;
            }
        }
        return best;
    };
    auto drop = [&](std::size_t i) {
        pending.erase(pending.begin() + std::ptrdiff_t(i));
        ++dropped;
    };
    // Per address: at most pendingPerAddress connections past their grace. In total: at most
    // pendingTotal; over that the address holding the most loses one.
    auto enforceCaps = [&](std::size_t keep, Clock::time_point now) {
        std::map<std::string, std::size_t> counts, pastGrace;
        // Remembers which handshakes got their extra look in this call. Each gets one at most, so
        // the `continue` below cannot repeat without end.
        std::set<std::uint64_t> refreshed;
        for (const Pending &p : pending) {
            ++counts[p.address];
            if (now - p.since >= kGrace)
                ++pastGrace[p.address];
        }
        for (auto &[address, count] : pastGrace) {
            // Young connections are neither counted nor closed here. With a cap of 4 and 6
            // connections past their grace, two are dropped, and `counts` is lowered too so that
            // the total check below starts from correct numbers.
            while (count > limits.pendingPerAddress) {
                const std::size_t v = victim(&address, keep, false, now);
                if (v == pending.size())
                    break;
                if (v < keep && keep < pending.size())
                    --keep;
                drop(v);
                --count;
                --counts[address];
            }
        }
        while (pending.size() > limits.pendingTotal) {
            // The address holding the most, the newcomer not counted.
            const std::string *busiest = nullptr;
            std::size_t most = 0;
            for (const auto &[address, count] : counts) {
                // Leaving out the newcomer keeps its address from being picked for that one
                // connection. If it holds 3 with the newcomer and another address holds 3, the
                // comparison is 2 against 3.
                const std::size_t n = count - (keep < pending.size() && pending[keep].address == address ? 1 : 0);
                if (n > most) {
                    most = n;
                    busiest = &address;
                }
            }
            // Young ones may be chosen here, because the total must hold even when a burst
            // consists only of fresh connections.
            const std::size_t v = busiest ? victim(busiest, keep, true, now) : pending.size();
            if (v == pending.size())
                break;
            // In a burst a device's hello may have come in since its connection was taken:
            // look once more before closing one that has not been answered yet.
            std::unique_ptr<TlsConnection> finished;
            bool failed = false;
            // Those that reached stage 2 are not stepped again, since their hello has already been
            // answered.
            if (const int before = pending[v].progress(); before < 2 && refreshed.insert(pending[v].order).second) {
                try {
                    if (pending[v].conn->acceptStep())
                        finished = std::move(pending[v].conn);
                    else if (pending[v].progress() > before)
                        continue; // it moved on: choose again
                } catch (const LinkError &) {
                    failed = true;
                }
            }
            --counts[*busiest];
            if (v < keep && keep < pending.size())
                --keep;
            // A handshake that just finished or failed is erased without drop(), so it is not
            // counted among the closed ones in the log. A finished one goes on to authenticated()
            // after its entry is gone.
            if (finished || failed)
                pending.erase(pending.begin() + std::ptrdiff_t(v));
            else
                drop(v);
            if (finished)
                authenticated(std::move(finished));
        }
    };
    // Takes one accepted socket. If the first step completes the handshake, it never enters
    // `pending`; otherwise it is added at the end, which is why its index is size() - 1 below.
    auto admit = [&](int fd, std::string address) {
        std::unique_ptr<TlsConnection> conn;
        try {
            conn = TlsConnection::adopt(*m_ctx, fd, stopFn);
            // A device's hello is usually there already: answer it straight away.
            if (conn->acceptStep()) {
                authenticated(std::move(conn));
                return;
            }
        } catch (const LinkError &) {
            return; // closed, or not TLS
        }
        const auto now = Clock::now();
        pending.push_back(Pending{std::move(conn), std::move(address), now, order++});
        // The newcomer always gets in; a cap closes others.
        enforceCaps(pending.size() - 1, now);
    };

    while (!m_stop) {
        Clock::time_point now = Clock::now();
        if (now - limitsRead >= std::chrono::seconds(1)) {
            limits = m_hooks.limits();
            limitsRead = now;
        }
        const bool listening = now >= acceptPausedUntil;
        fds.clear();
        // poll ignores negative descriptors, so -1 pauses accepting while entry 0 keeps its place
        // and fds[i + 1] still belongs to pending[i].
        fds.push_back(pollfd{listening ? m_listenFd : -1, POLLIN, 0});
        // The wait is at most about 200 ms, which bounds how long an idle loop takes to notice
        // m_stop, and it is shortened to the nearest deadline.
        auto wake = now + std::chrono::milliseconds(200);
        for (const Pending &p : pending) {
            fds.push_back(pollfd{p.conn->fd(), short(p.conn->wantsWrite() ? POLLOUT : POLLIN), 0});
            wake = std::min(wake, p.deadline(limits));
        }
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        // The cast to milliseconds rounds down, so a deadline 0.4 ms away gives 0. The added 1
        // makes poll sleep past the deadline instead of spinning until it comes.
        if (::poll(fds.data(), nfds_t(fds.size()), int(std::max<std::int64_t>(waitMs, 0)) + 1) < 0) {
            if (errno != EINTR) {
                logWarning(kLog, std::string("device link: poll failed: ") + std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        now = Clock::now();

        // Step the handshakes that can move (from the back, so that erasing keeps the
        // indices of the ones still to look at).
        for (std::size_t i = pending.size(); i-- > 0;) {
            // The pairing with `fds` holds only during this pass. Once entries have been erased,
            // later code must not use the poll results of `pending` again.
            if (fds[i + 1].revents == 0)
                continue;
            bool done = false;
            try {
                done = pending[i].conn->acceptStep();
            } catch (const LinkError &) {
                pending.erase(pending.begin() + std::ptrdiff_t(i));
                continue;
            }
            if (done) {
                std::unique_ptr<TlsConnection> conn = std::move(pending[i].conn);
                pending.erase(pending.begin() + std::ptrdiff_t(i));
                authenticated(std::move(conn));
            }
        }
        // Checked after stepping, so bytes that arrived in this turn can still move a handshake to
        // its longer deadline or finish it.
        for (std::size_t i = pending.size(); i-- > 0;)
            if (now >= pending[i].deadline(limits))
                drop(i);
        enforceCaps(pending.size(), now); // the ones whose grace ran out since
        if (listening && (fds[0].revents & POLLIN)) {
            for (int n = 0; n < kAcceptBurst; ++n) {
                sockaddr_storage ss{};
                socklen_t len = sizeof ss;
                const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    // The waiting connection was aborted or the call interrupted; the next one in
                    // the queue may be fine, so the burst goes on.
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // Out of descriptors: free one and let the queue wait a moment.
                        if (const std::size_t v = victim(nullptr, pending.size(), true, now); v < pending.size())
                            drop(v);
                        // The listener stays readable while connections wait, so without this
                        // pause poll would return at once each time and the loop would spin on the
                        // same error.
                        acceptPausedUntil = now + std::chrono::milliseconds(100);
                    }
                    break;
                }
                admit(fd, addressOf(ss));
            }
        }
        // Collects finished serving threads on each completed turn, so they do not pile up until
        // the next connection arrives.
        reap(false);
        if (m_strangersRefused > 0 && now - m_strangersLogged >= kDropLogPeriod)
            logStrangers(now);
        if (dropped > 0 && now - dropLogged >= kDropLogPeriod) {
            logInfo(kLog, "closed " + std::to_string(dropped) +
                              " link connections that did not finish their handshake in time or were pushed out by newer ones");
            dropped = 0;
            dropLogged = now;
        }
    }
}

// Writes the count and resets it together with the time, which starts the next quiet period. Both
// fields are used without a lock because the callers run on the accept thread.
void LinkServer::logStrangers(std::chrono::steady_clock::time_point now)
{
    logWarning(kLog, "refused " +
                         (m_strangersRefused == 1 ? std::string("a link connection")
                                                  : std::to_string(m_strangersRefused) + " link connections") +
                         " from a key that no device of the sync space published");
    m_strangersRefused = 0;
    m_strangersLogged = now;
}

// Runs on the accept thread after a completed handshake. Returning early destroys `conn`, so a
// refused peer gets no answer.
void LinkServer::authenticated(std::unique_ptr<TlsConnection> conn)
{
    const std::string pin = conn->peerPin();
    const std::optional<std::string> peer = pin.empty() ? std::nullopt : m_hooks.deviceForPin(pin);
    if (!peer) {
        // Not a device of this space: it gets nothing, not even an HTTP answer. The first is
        // logged at once, later ones as a count at most every 10 s (from the accept loop), so
        // that a flood of them does not fill the log.
        ++m_strangersRefused;
        // A default time point means nothing has been logged yet, so the first stranger is
        // reported at once and later ones wait for the accept loop.
        if (m_strangersLogged == Clock::time_point{})
            logStrangers(Clock::now());
        return;
    }
    // Finished connections are removed before counting, so they do not use up places under the
    // cap. The call comes before the lock because reap takes the same mutex.
    reap(false);
    std::lock_guard lock(m_mutex);
    if (m_connections.size() >= kMaxConnections) {
        logWarning(kLog, "closed a link connection of device " + peer->substr(0, 8) + ": too many at once");
        return;
    }
    auto c = std::make_unique<Connection>();
    // The thread needs an address that stays valid. The Connection lives on the heap, so moving
    // its unique_ptr into the list leaves `raw` correct.
    Connection *raw = c.get();
    c->thread = std::thread([this, raw, peer = *peer, conn = std::move(conn)]() mutable {
        blockSigpipeInThisThread();
        serve(std::move(conn), peer);
        // Set last, as it tells reap that joining this thread will not have to wait for a request.
        raw->done = true;
    });
    m_connections.push_back(std::move(c));
}

// Handles one request on its own thread and returns. Exceptions are caught here because one that
// left a thread function would end the whole process; a cancelled connection is not logged, as
// that is the normal way to stop.
void LinkServer::serve(std::unique_ptr<TlsConnection> conn, const std::string &peer)
{
    try {
        const LinkLimits limits = m_hooks.limits();
        conn->setIdleTimeout(std::chrono::seconds(limits.idleTimeoutSeconds));
        const std::string head = conn->readHead(kMaxHeadBytes);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // For "GET /v1/hello HTTP/1.1" the spaces are at 3 and 13, which gives a method of 3
        // characters and a target of 9. A further space would end up in the version part and fail
        // the comparison.
        const std::size_t sp1 = requestLine.find(' ');
        const std::size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos || requestLine.substr(sp2 + 1) != "HTTP/1.1") {
            answer(*conn, 400, "malformed request line");
            return;
        }
        const std::string method = requestLine.substr(0, sp1);
        const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::int64_t contentLength = -1;
        bool chunked = false;
        for (std::size_t at = lineEnd + 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            // An empty line marks the end of the headers.
            if (end == std::string::npos || end == at)
                break;
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                answer(*conn, 400, "malformed header");
                return;
            }
            const std::string name = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.erase(0, 1);
            if (name == "content-length") {
                // Eighteen digits fit in a signed 64-bit number, so stoll cannot overflow. A
                // second Content-Length is refused, because contentLength is then no longer -1 and
                // two lengths would leave the body size unclear.
                if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos ||
                    contentLength >= 0) {
                    answer(*conn, 400, "bad Content-Length");
                    return;
                }
                contentLength = std::stoll(value);
            } else if (name == "transfer-encoding") {
                // Whatever the value, the header leads to a 411 for a POST, since the body is read
                // only by its length.
                chunked = true;
            }
        }
        if (target == "/v1/hello") {
            if (method != "GET") {
                answer(*conn, 405, "GET only");
                return;
            }
            const json hello = {{"clientId", m_hooks.clientId}, {"name", m_hooks.name()}, {"format", kProtocolFormat}};
            // The replace handler substitutes bytes of the device name that are not valid UTF-8,
            // so an odd name does not make the hello fail.
            answer(*conn, 200, hello.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
            conn->close();
            return;
        }
        const bool join = target == "/v1/join";
        if (target != "/v1/files" && !join) {
            answer(*conn, 404, "no such resource");
            return;
        }
        if (method != "POST") {
            answer(*conn, 405, "POST only");
            return;
        }
        if (chunked || contentLength < 0) {
            answer(*conn, 411, "a Content-Length is required");
            return;
        }
        // Checked before the body buffer is allocated, so the announced length alone cannot claim
        // more memory than the limit. Joins have a much smaller bound than file requests.
        if (std::uint64_t(contentLength) > (join ? kMaxJoinBodyBytes : limits.maxRequestBytes)) {
            answer(*conn, 413, "request too large");
            return;
        }
        std::string body(std::size_t(contentLength), '\0');
        conn->readExact(body.data(), body.size());
        if (join) {
            serveJoin(*conn, peer, body);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Testing and taking the slot happen under one lock; otherwise two threads could both
            // see the last free slot and both take it. Hello and join requests do not use slots.
            if (m_activeTotal >= limits.transfersTotal || m_activePerPeer[peer] >= limits.transfersPerPeer) {
                answer(*conn, 429, "busy");
                return;
            }
            ++m_activeTotal;
            ++m_activePerPeer[peer];
        }
        // Gives the slot back on return and on exceptions alike. The entry of a peer is erased at
        // zero, so the map holds no counts for devices without a transfer.
        struct Release
        {
            LinkServer *s;
            std::string peer;
            ~Release()
            {
                std::lock_guard lock(s->m_mutex);
                --s->m_activeTotal;
                if (--s->m_activePerPeer[peer] == 0)
                    s->m_activePerPeer.erase(peer);
            }
        } release{this, peer};
        serveFiles(*conn, peer, body, limits);
    } catch (const LinkError &e) {
        if (e.kind() != LinkError::Kind::cancelled)
            logInfo(kLog, std::string("link connection ended: ") + e.what());
    } catch (const std::exception &e) {
        logWarning(kLog, std::string("link connection failed: ") + e.what());
    }
}

// Checks the request, asks the join hook and answers with this device's key. The order matters:
// the hook sees a peer key only after it has parsed and the named id has matched the connected
// device.
void LinkServer::serveJoin(TlsConnection &conn, const std::string &peer, const std::string &body)
{
    namespace crypto = sync::crypto;
    const json doc = json::parse(body, nullptr, false);
    if (!doc.is_object() || !doc.contains("clientId") || !doc["clientId"].is_string() || !doc.contains("publicKey") ||
        !doc["publicKey"].is_string()) {
        answer(conn, 400, "expected {\"clientId\",\"publicKey\"}");
        return;
    }
    crypto::PublicKey peerKey{};
    try {
        peerKey = crypto::publicKeyFromBase64(doc["publicKey"].get<std::string>());
    } catch (const crypto::CryptoError &e) {
        answer(conn, 400, std::string("bad publicKey: ") + e.what());
        return;
    }
    // The id it names must be the device whose key opened this connection.
    if (doc["clientId"].get<std::string>() != peer) {
        logWarning(kLog, "refused a join request naming another device than the one connected (device " +
                             peer.substr(0, 8) + ")");
        answer(conn, 403, "clientId is not the connected device");
        return;
    }
    // Same label and length as on the requesting side, so both ends hold the same bytes for this
    // session. Here they go to the hook and are not sent back.
    const wire::Bytes exporter = conn.exportKeyingMaterial(crypto::kLinkExporterLabel, 32);
    std::optional<crypto::PublicKey> ownKey;
    // A missing hook, a hook that throws and one that returns nothing all end in the same 409;
    // only an exception is logged with its text.
    if (m_hooks.join) {
        try {
            ownKey = m_hooks.join(peer, peerKey, exporter);
        } catch (const std::exception &e) {
            logWarning(kLog, std::string("a join request failed here: ") + e.what());
        }
    }
    if (!ownKey) {
        logInfo(kLog, "refused a join exchange from device " + peer.substr(0, 8) + ": not waiting for approval");
        answer(conn, 409, "not waiting to join");
        return;
    }
    const json reply = {{"clientId", m_hooks.clientId}, {"publicKey", crypto::toBase64(ownKey->data(), ownKey->size())}};
    answer(conn, 200, reply.dump(), "application/json");
    conn.close();
    logInfo(kLog, "answered a join exchange from device " + peer.substr(0, 8));
}

// Works in three passes: authorise and open all paths, count files and bytes, then send. Status
// codes such as 403 or 413 are possible only in the first two, since after the 200 a failure can
// only end the connection.
void LinkServer::serveFiles(TlsConnection &conn, const std::string &peer, const std::string &body,
                            const LinkLimits &limits)
{
    // Parse and authorise every path before anything is sent.
    std::vector<std::string> lines;
    {
        const json doc = json::parse(body, nullptr, false);
        // The default iterator is only a placeholder. The is_object() test comes first in the
        // condition below, so it is never compared with doc.end().
        const auto paths = doc.is_object() ? doc.find("paths") : json::const_iterator{};
        if (!doc.is_object() || paths == doc.end() || !paths->is_array() || paths->empty() ||
            paths->size() > limits.maxFiles) {
            answer(conn, 400, "expected {\"paths\":[...]}");
            return;
        }
        for (const json &p : *paths) {
            if (!p.is_string()) {
                answer(conn, 400, "paths must be texts");
                return;
            }
            lines.push_back(p.get<std::string>());
        }
    }
    // An opened path that waits to be sent. The descriptor stays open from authorisation to
    // sending, so a later rename or replacement of the path does not change which file or folder
    // is served. Fd cannot be moved, hence the pointer, which lets the vector move items as it
    // grows.
    struct Item
    {
        std::unique_ptr<Fd> fd;
        struct stat st;
        std::string name;
    };
    std::vector<Item> items;
    // Fetched once, so that all lines of a request are judged against the same set.
    const std::unordered_set<std::string> served = m_hooks.servedLines();
    for (const std::string &line : lines) {
        // Only exact lines of this device's own captured file lists; the path must then also
        // be a plain local path reached without any symbolic link.
        const std::optional<std::string> path = served.count(line) ? localPathOfUri(line) : std::nullopt;
        if (!path) {
            logWarning(kLog, "refused a path that is not in this device's own file lists (device " +
                                 peer.substr(0, 8) + ")");
            answer(conn, 403, "not served");
            return;
        }
        Item item;
        const int fd = openNoFollow(*path, item.st);
        if (fd < 0) {
            const int err = errno;
            // ENOTDIR means that a parent in the path is no longer a folder, so it counts as not
            // found like ENOENT. Other errors, such as a link on the way, give 403.
            answer(conn, err == ENOENT || err == ENOTDIR ? 404 : 403, err == ENOENT ? "gone" : "not served");
            return;
        }
        item.fd = std::make_unique<Fd>(fd);
        // Keeps the part after the last slash: "/home/u/a.txt" is announced as "a.txt". The
        // receiver sees no parent folders of this device.
        item.name = path->substr(path->rfind('/') + 1);
        items.push_back(std::move(item));
    }
    // Count first, so that a request over the limits is refused before any data.
    std::uint64_t files = 0, bytes = 0;
    bool tooDeep = false;
    for (Item &item : items) {
        if (S_ISREG(item.st.st_mode)) {
            ++files;
            bytes += std::uint64_t(item.st.st_size);
            continue;
        }
        std::vector<std::string> rel{item.name};
        walkFolder(item.fd->fd, rel, limits.maxDepth, [&](const WalkEntry &e) {
            if (S_ISREG(e.st.st_mode)) {
                ++files;
                bytes += std::uint64_t(e.st.st_size);
            }
            // Stops the walk as soon as a limit is passed, since the answer is then already
            // certain and a huge tree need not be read to its end.
            return files <= limits.maxFiles && bytes <= limits.maxBytes;
        }, tooDeep);
    }
    // A maxDepth below 1 refuses everything, because even a single top-level name has depth 1.
    if (tooDeep || files > limits.maxFiles || bytes > limits.maxBytes || limits.maxDepth < 1) {
        answer(conn, 413, "over the transfer limits");
        return;
    }
    // No Content-Length is given, because the files may still change and the total is not fixed
    // yet. The end frame tells the receiver that the stream is complete.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    conn.writeAll(head.data(), head.size());
    std::vector<char> buffer(kChunk);
    std::uint64_t sentFiles = 0, sentBytes = 0;
    auto sendFile = [&](int fd, const struct stat &st, const std::vector<std::string> &rel) {
        Frame f;
        f.kind = FrameKind::file;
        f.mode = std::uint32_t(st.st_mode & 0777);
        f.size = std::uint64_t(st.st_size);
        f.mtime = st.st_mtim.tv_sec;
        f.rel = rel;
        // The limits are counted again because the folders may have grown since the counting pass.
        // Throwing ends the connection without an end frame, so the receiver does not take the
        // transfer for complete.
        if (++sentFiles > limits.maxFiles || (sentBytes += f.size) > limits.maxBytes)
            throw LinkError(LinkError::Kind::limit, "the files grew over the limits while being sent");
        const std::string frame = encodeFrame(f);
        conn.writeAll(frame.data(), frame.size());
        // The frame has already promised `size` bytes, so exactly that many must follow. If a file
        // of 100 bytes grew to 150, the first 100 are sent; anything after them would be read as
        // the next frame.
        std::uint64_t left = f.size;
        while (left > 0) {
            const ssize_t n = ::read(fd, buffer.data(), std::size_t(std::min<std::uint64_t>(left, buffer.size())));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) // shrank while being sent: end the connection, the receiver discards it
                throw LinkError(LinkError::Kind::io, "a file shrank while being sent");
            conn.writeAll(buffer.data(), std::size_t(n));
            left -= std::uint64_t(n);
        }
    };
    auto sendFolder = [&](const struct stat &st, const std::vector<std::string> &rel) {
        Frame f;
        f.kind = FrameKind::folder;
        f.mode = std::uint32_t(st.st_mode & 0777);
        f.mtime = st.st_mtim.tv_sec;
        f.rel = rel;
        const std::string frame = encodeFrame(f);
        conn.writeAll(frame.data(), frame.size());
    };
    for (Item &item : items) {
        std::vector<std::string> rel{item.name};
        if (S_ISREG(item.st.st_mode)) {
            sendFile(item.fd->fd, item.st, rel);
            continue;
        }
        // The folder goes out before the walk starts, because the receiver refuses entries whose
        // parent folder it has not created yet.
        sendFolder(item.st, rel);
        bool deep = false;
        walkFolder(item.fd->fd, rel, limits.maxDepth, [&](const WalkEntry &e) {
            if (S_ISDIR(e.st.st_mode)) {
                sendFolder(e.st, e.rel);
                return true;
            }
            // Opened without following links and without blocking; a file swapped for
            // something else since the listing is skipped.
            Fd file(::openat(e.parentFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat st;
            // Checked again on the opened descriptor, and the fresh `st` supplies the size for the
            // frame. Skipped files are not counted, so the totals in the end frame still agree
            // with what was sent.
            if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
                return true;
            sendFile(file.fd, st, e.rel);
            return true;
        }, deep);
        if (deep)
            throw LinkError(LinkError::Kind::limit, "the folders grew deeper than allowed while being sent");
    }
    Frame end;
    end.kind = FrameKind::end;
    // These are the totals of what was really sent, not those of the counting pass. The receiver
    // compares both with its own counts and discards the transfer if they differ.
    end.size = sentFiles;
    end.mtime = std::int64_t(sentBytes);
    const std::string frame = encodeFrame(end);
    conn.writeAll(frame.data(), frame.size());
    conn.close();
    logInfo(kLog, "sent " + std::to_string(sentFiles) + " files (" + std::to_string(sentBytes) +
                      " bytes) to device " + peer.substr(0, 8));
}

} // namespace tallybird::core::link

#pragma once

// Connections that try to hold a link port's handshake slots, all from one loopback address:
// idle ones send nothing, stalled ones send the first bytes of a TLS hello and stop, dribbling
// ones send a hello one byte per second. Plain sockets, no TLS library: the point is that they
// never finish a handshake.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tallybird::test {

// The start of a TLS 1.2-framed ClientHello: a handshake record of 244 bytes announced, a
// hello of 240, version 3.3, then the random. A server waits for the rest.
inline const std::string &helloPrefix()
{
    static const std::string p = [] {
        std::string s("\x16\x03\x01\x00\xf4\x01\x00\x00\xf0\x03\x03", 11);
        for (int i = 0; i < 32; ++i)
            s.push_back(char(0x5a ^ i));
        return s;
    }();
    return p;
}

// A non-blocking TCP connection from `from` (another loopback address, or any) to
// 127.0.0.1:`port`, in progress or made; -1 on failure.
inline int openRaw(std::uint16_t port, const char *from = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (from) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &src.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits (bounded) until the connection is made and sends `bytes`.
inline bool sendWhenConnected(int fd, const std::string &bytes, int ms = 3000)
{
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms) != 1 || (p.revents & (POLLERR | POLLHUP)))
        return false;
    return bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Whether the other end has closed (or reset) the connection; reads and drops anything else.
inline bool closedByPeer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1)
        return false;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class HandshakeFlood
{
public:
    enum Kind { idle, stalled, dribbling };

    // Holds `idleCount` + `stalledCount` + `dribblingCount` connections from `from` (a
    // loopback address) to 127.0.0.1:`port` at once; a connection the server closes is opened
    // again after `reopenAfter`, until `maxOpened` connections were made in all. Runs until
    // destroyed.
    HandshakeFlood(std::uint16_t port, std::string from, int idleCount, int stalledCount, int dribblingCount,
                   std::chrono::milliseconds reopenAfter = std::chrono::milliseconds(500), int maxOpened = 4000)
        : m_port(port), m_from(std::move(from)), m_reopenAfter(reopenAfter), m_maxOpened(maxOpened)
    {
        for (int i = 0; i < idleCount + stalledCount + dribblingCount; ++i)
            m_slots.push_back(Slot{i < idleCount ? idle : i < idleCount + stalledCount ? stalled : dribbling});
        m_thread = std::thread([this] { run(); });
    }
    ~HandshakeFlood()
    {
        m_stop = true;
        m_thread.join();
        for (Slot &s : m_slots)
            if (s.fd >= 0)
                ::close(s.fd);
    }
    HandshakeFlood(const HandshakeFlood &) = delete;
    HandshakeFlood &operator=(const HandshakeFlood &) = delete;

    int opened() const { return m_opened; }
    int closedByServer() const { return m_closed; }
    // The most connections that were made and not yet closed at one moment.
    int mostOpenAtOnce() const { return m_mostOpen; }

private:
    using Clock = std::chrono::steady_clock;
    struct Slot
    {
        Kind kind;
        int fd = -1;
        bool connected = false;
        std::size_t sent = 0;
        Clock::time_point lastSend{}, closedAt{};
    };

    void run()
    {
        while (!m_stop) {
            const auto now = Clock::now();
            int open = 0;
            for (Slot &s : m_slots) {
                if (s.fd < 0 && m_opened < m_maxOpened && now - s.closedAt >= m_reopenAfter) {
                    s.fd = openRaw(m_port, m_from.c_str());
                    s.connected = false;
                    s.sent = 0;
                    if (s.fd >= 0)
                        ++m_opened;
                }
                if (s.fd < 0)
                    continue;
                pollfd p{s.fd, short(POLLIN | (s.connected ? 0 : POLLOUT)), 0};
                ::poll(&p, 1, 0);
                if (!s.connected && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP))) {
                    s.connected = true;
                    s.lastSend = now;
                    if (s.kind == stalled && ::send(s.fd, helloPrefix().data(), 16, MSG_NOSIGNAL) == 16)
                        s.sent = 16;
                }
                if (s.connected && s.kind == dribbling && s.sent < helloPrefix().size() &&
                    (s.sent == 0 || now - s.lastSend >= std::chrono::seconds(1)) &&
                    ::send(s.fd, helloPrefix().data() + s.sent, 1, MSG_NOSIGNAL) == 1) {
                    ++s.sent;
                    s.lastSend = now;
                }
                if ((p.revents & (POLLERR | POLLHUP)) || closedByPeer(s.fd)) {
                    ::close(s.fd);
                    s.fd = -1;
                    s.closedAt = now;
                    ++m_closed;
                    continue;
                }
                ++open;
            }
            if (open > m_mostOpen)
                m_mostOpen = open;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::uint16_t m_port;
    std::string m_from;
    std::chrono::milliseconds m_reopenAfter;
    int m_maxOpened;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opened{0}, m_closed{0}, m_mostOpen{0};
    std::thread m_thread;
};

} // namespace tallybird::test

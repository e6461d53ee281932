#pragma once

// One TLS 1.3 connection of a device link over a non-blocking socket. Every wait is sliced so
// that a stop request is seen within a fraction of a second, and a peer that sends or takes
// nothing for the idle timeout ends the connection.

#include "link_identity.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tallybird::core::link {

class LinkError : public std::runtime_error
{
public:
    enum class Kind { io, timeout, cancelled, refused, protocol, limit, local };
    LinkError(Kind kind, const std::string &what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// A TLS context holding this device's certificate. Peer certificates are accepted during the
// handshake whatever their issuer or dates; the caller checks the peer's pin afterwards.
class TlsContext
{
public:
    TlsContext(const LinkIdentity &identity, bool server);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;
    SSL_CTX *get() const { return m_ctx; }

private:
    SSL_CTX *m_ctx = nullptr;
};

class TlsConnection
{
public:
    using StopFn = std::function<bool()>;

    // Connects to `address` (a numeric IPv4 or IPv6 address) and runs the handshake.
    static std::unique_ptr<TlsConnection> connect(const TlsContext &ctx, const std::string &address,
                                                  std::uint16_t port, std::chrono::milliseconds timeout,
                                                  StopFn stop);
    // Runs the server handshake on an accepted socket (owned from here on).
    static std::unique_ptr<TlsConnection> accept(const TlsContext &ctx, int fd,
                                                 std::chrono::milliseconds timeout, StopFn stop);
    // Takes an accepted socket (owned from here on) without running the handshake: the caller
    // drives it with acceptStep() from its own poll loop.
    static std::unique_ptr<TlsConnection> adopt(const TlsContext &ctx, int fd, StopFn stop);
    ~TlsConnection();

    // One non-blocking step of the server handshake: true once it is complete; otherwise
    // wantsWrite() tells whether to wait for the socket to be writable or readable. Throws
    // LinkError when the handshake failed or the peer closed.
    bool acceptStep();
    bool wantsWrite() const { return m_wantWrite; }
    int fd() const { return m_fd; }
    // Bytes that went over the socket so far (handshake included).
    std::uint64_t bytesReceived() const;
    std::uint64_t bytesSent() const;

    // The pin of the certificate the peer presented ("" when none).
    std::string peerPin() const;
    // `n` bytes of the session's exported keying material (RFC 8446 exporter, no context):
    // both ends of one session get the same bytes, two sessions never do. Throws LinkError.
    std::vector<std::uint8_t> exportKeyingMaterial(const char *label, std::size_t n) const;
    void setIdleTimeout(std::chrono::milliseconds t) { m_idle = t; }

    void writeAll(const void *data, std::size_t n);
    // Up to `n` bytes; 0 at a clean end of the stream.
    std::size_t readSome(void *data, std::size_t n);
    // Exactly `n` bytes; a LinkError (protocol) at an early end.
    void readExact(void *data, std::size_t n);
    // The HTTP head up to and including the empty line; refuses heads over `maxBytes`.
    std::string readHead(std::size_t maxBytes);
    // Sends close_notify (best effort).
    void close();

private:
    TlsConnection(int fd, SSL *ssl, StopFn stop);
    // Waits for the socket after SSL_ERROR_WANT_READ / WANT_WRITE; throws on stop or idle.
    void wait(int sslError, std::chrono::steady_clock::time_point deadline);
    // Throws the LinkError for an SSL error that is not a want-read or want-write.
    static void throwUnlessWant(int sslError);
    std::size_t fill();

    int m_fd = -1;
    SSL *m_ssl = nullptr;
    StopFn m_stop;
    std::chrono::milliseconds m_idle{30000};
    std::string m_buffer; // read ahead
    std::size_t m_bufferAt = 0;
    bool m_wantWrite = false;
};

// Blocks SIGPIPE in the calling thread, so that writing to a socket the peer closed is an
// error return and not the end of the process.
void blockSigpipeInThisThread();

} // namespace tallybird::core::link

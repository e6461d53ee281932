/*
 * Runs TLS 1.3 over non-blocking sockets and gives callers blocking-style handshakes, reads and
 * writes with deadlines. A TlsContext holds the device's certificate and settings; connect(),
 * adopt() or accept() makes from it a connection that owns its socket and SSL object. When OpenSSL
 * cannot go on, wait() polls until the socket is ready, the stop function says yes or the time is
 * up. The handshake takes whatever certificate the peer shows, so callers must check peerPin()
 * before relying on who it is. Reads share m_buffer, with m_bufferAt marking the first unread
 * byte.
 */
#include "link_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallybird::core::link {

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound for one poll, so a waiting thread asks the stop function again about five times a
// second instead of sleeping until the deadline.
constexpr std::chrono::milliseconds kSlice{200};

// Returning 1 lets the handshake go on even when chain verification fails, as it does for a
// certificate that no known authority signed.
int acceptAnyCertificate(int, X509_STORE_CTX *) { return 1; }

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

// A write to a connection the peer has closed can raise SIGPIPE, which by default ends the
// process; with the signal blocked the write fails with EPIPE instead. The mask belongs to the
// calling thread and is inherited by threads it starts later, so threads already running need
// their own call.
void blockSigpipeInThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TlsContext::TlsContext(const LinkIdentity &identity, bool server)
{
    m_ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!m_ctx)
        throw LinkError(LinkError::Kind::local, "TLS is unavailable");
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_3_VERSION);
    // AES-128-GCM first: as strong as needed here and the fastest with AES instructions.
    SSL_CTX_set_ciphersuites(m_ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
    // SSL_OP_NO_TICKET alone still lets a TLS 1.3 server send stateful tickets, hence the zero
    // count. Without resumption a connection goes through a full handshake, in which the peer
    // proves its key anew.
    SSL_CTX_set_num_tickets(m_ctx, 0);
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate(m_ctx, identity.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(m_ctx, identity.key()) != 1) {
        // The destructor does not run when the constructor throws, so the context is released
        // here.
        SSL_CTX_free(m_ctx);
        throw LinkError(LinkError::Kind::local, "the device link key could not be used");
    }
    // Both ends must show a certificate; whose it is is decided by its pin afterwards.
    SSL_CTX_set_verify(m_ctx, server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER,
                       acceptAnyCertificate);
}

// SSL_new takes its own reference to the context, so connections made from it may outlive this
// object.
TlsContext::~TlsContext() { SSL_CTX_free(m_ctx); }

TlsConnection::TlsConnection(int fd, SSL *ssl, StopFn stop) : m_fd(fd), m_ssl(ssl), m_stop(std::move(stop)) {}

TlsConnection::~TlsConnection()
{
    // SSL_free does not close a descriptor given through SSL_set_fd, so both are released here.
    // m_ssl is null if SSL_new failed. No close_notify goes out on this path; close() sends it.
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_fd >= 0)
        ::close(m_fd);
}

void TlsConnection::throwUnlessWant(int sslError)
{
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE)
        return;
    if (sslError == SSL_ERROR_ZERO_RETURN)
        throw LinkError(LinkError::Kind::protocol, "The other device closed the connection.");
    // Takes the oldest queued error for the message and empties the rest, because the queue
    // belongs to the thread and would otherwise colour its next SSL call.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "";
    if (e)
        ERR_error_string_n(e, buf, sizeof buf);
    throw LinkError(LinkError::Kind::io, std::string("The link connection failed") + (e ? std::string(" (") + buf + ")" : std::string(".")));
}

void TlsConnection::wait(int sslError, Clock::time_point deadline)
{
    throwUnlessWant(sslError);
    // The direction comes from OpenSSL, not from the caller's operation: a read may have to write
    // first, and the other way round.
    const short events = sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    for (;;) {
        if (m_stop && m_stop())
            throw LinkError(LinkError::Kind::cancelled, "The transfer was cancelled.");
        const auto now = Clock::now();
        if (now >= deadline)
            throw LinkError(LinkError::Kind::timeout, "The other device stopped answering.");
        pollfd p{m_fd, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The extra millisecond rounds up. With 0.4 ms left the cast gives 0, and poll(0) would
        // spin until the deadline; here it waits 1 ms. With 5 s left it waits 201 ms.
        const int r = ::poll(&p, 1, int(std::min(left, kSlice).count()) + 1);
        // Errors and hang-ups also count as ready; the SSL call the caller repeats then reports
        // them.
        if (r > 0)
            return;
        if (r < 0 && errno != EINTR)
            throw LinkError(LinkError::Kind::io, std::string("The link connection failed: ") + std::strerror(errno));
    }
}

// Takes numeric IPv4 or IPv6 addresses and resolves no names. One deadline covers both the TCP
// connect and the handshake: with a 10 s timeout and 4 s spent connecting, 6 s remain for TLS.
std::unique_ptr<TlsConnection> TlsConnection::connect(const TlsContext &ctx, const std::string &address,
                                                      std::uint16_t port, std::chrono::milliseconds timeout,
                                                      StopFn stop)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&ss); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&ss); ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        throw LinkError(LinkError::Kind::protocol, "The source device published an invalid address.");
    }
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw LinkError(LinkError::Kind::io, std::string("socket: ") + std::strerror(errno));
    SSL *ssl = SSL_new(ctx.get());
    // From here the connection owns fd and ssl, so the throws below release both.
    std::unique_ptr<TlsConnection> c(new TlsConnection(fd, ssl, std::move(stop)));
    if (!ssl)
        throw LinkError(LinkError::Kind::local, "TLS is unavailable");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto deadline = Clock::now() + timeout;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        if (errno != EINPROGRESS)
            throw LinkError(LinkError::Kind::io, std::string("Could not connect to the source device: ") + std::strerror(errno));
        for (;;) {
            if (c->m_stop && c->m_stop())
                throw LinkError(LinkError::Kind::cancelled, "The transfer was cancelled.");
            const auto now = Clock::now();
            if (now >= deadline)
                throw LinkError(LinkError::Kind::timeout, "Could not connect to the source device: timed out.");
            pollfd p{fd, POLLOUT, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (::poll(&p, 1, int(std::min(left, kSlice).count()) + 1) > 0)
                break;
        }
        // A socket turns writable when a connect fails as well as when it succeeds; SO_ERROR tells
        // which.
        int err = 0;
        socklen_t elen = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
        if (err != 0)
            throw LinkError(LinkError::Kind::io, std::string("Could not connect to the source device: ") + std::strerror(err));
    }
    SSL_set_fd(ssl, fd);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry could turn a
        // plain "want read" into a failure. The other SSL I/O calls clear it for the same reason.
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1)
            break;
        c->wait(SSL_get_error(ssl, r), deadline);
    }
    return c;
}

// Takes over an accepted socket without starting the handshake; acceptStep() drives that. Once the
// connection object exists it closes fd on failure too, so the caller must not close it again.
std::unique_ptr<TlsConnection> TlsConnection::adopt(const TlsContext &ctx, int fd, StopFn stop)
{
    setNonBlocking(fd);
    SSL *ssl = SSL_new(ctx.get());
    std::unique_ptr<TlsConnection> c(new TlsConnection(fd, ssl, std::move(stop)));
    if (!ssl)
        throw LinkError(LinkError::Kind::local, "TLS is unavailable");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (SSL_set_fd(ssl, fd) != 1)
        throw LinkError(LinkError::Kind::local, "TLS is unavailable");
    SSL_set_accept_state(ssl);
    return c;
}

// Does as much of the handshake as the socket allows without blocking. False means call again once
// the socket is ready in the direction recorded in m_wantWrite; a failed handshake throws.
bool TlsConnection::acceptStep()
{
    ERR_clear_error();
    const int r = SSL_accept(m_ssl);
    if (r == 1)
        return true;
    const int e = SSL_get_error(m_ssl, r);
    throwUnlessWant(e);
    m_wantWrite = e == SSL_ERROR_WANT_WRITE;
    return false;
}

// Counts bytes at the socket, so handshake and record overhead are included and the figure exceeds
// the payload.
std::uint64_t TlsConnection::bytesReceived() const { return BIO_number_read(SSL_get_rbio(m_ssl)); }

std::uint64_t TlsConnection::bytesSent() const { return BIO_number_written(SSL_get_wbio(m_ssl)); }

std::unique_ptr<TlsConnection> TlsConnection::accept(const TlsContext &ctx, int fd,
                                                     std::chrono::milliseconds timeout, StopFn stop)
{
    std::unique_ptr<TlsConnection> c = adopt(ctx, fd, std::move(stop));
    const auto deadline = Clock::now() + timeout;
    while (!c->acceptStep())
        c->wait(c->wantsWrite() ? SSL_ERROR_WANT_WRITE : SSL_ERROR_WANT_READ, deadline);
    return c;
}

std::string TlsConnection::peerPin() const
{
    // This call adds a reference to the certificate, which X509_free below gives back.
    X509 *cert = SSL_get1_peer_certificate(m_ssl);
    const std::string pin = LinkIdentity::pinOf(cert);
    X509_free(cert);
    return pin;
}

// Both ends of one connection get the same bytes for the same label and length, while another
// connection yields different ones. The handshake must be finished, since the secret does not
// exist before.
std::vector<std::uint8_t> TlsConnection::exportKeyingMaterial(const char *label, std::size_t n) const
{
    std::vector<std::uint8_t> out(n);
    if (!SSL_is_init_finished(m_ssl) ||
        SSL_export_keying_material(m_ssl, out.data(), out.size(), label, std::strlen(label), nullptr, 0, 0) != 1)
        throw LinkError(LinkError::Kind::local, "The link connection's keying material could not be exported.");
    return out;
}

void TlsConnection::writeAll(const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    auto deadline = Clock::now() + m_idle;
    while (n > 0) {
        std::size_t written = 0;
        ERR_clear_error();
        // After a "want" result OpenSSL expects the write to be repeated with the same data and
        // length, so p and n move only on success.
        const int r = SSL_write_ex(m_ssl, p, n, &written);
        if (r == 1) {
            p += written;
            n -= written;
            deadline = Clock::now() + m_idle;
            continue;
        }
        wait(SSL_get_error(m_ssl, r), deadline);
    }
}

// Appends one read's worth of plaintext and returns its size, or 0 at the end of the stream.
// Storage is reset only when all of it was consumed, so unread bytes survive.
std::size_t TlsConnection::fill()
{
    if (m_bufferAt >= m_buffer.size()) {
        m_buffer.clear();
        m_bufferAt = 0;
    }
    char tmp[16384];
    const auto deadline = Clock::now() + m_idle;
    for (;;) {
        std::size_t got = 0;
        ERR_clear_error();
        const int r = SSL_read_ex(m_ssl, tmp, sizeof tmp, &got);
        if (r == 1) {
            m_buffer.append(tmp, got);
            return got;
        }
        const int e = SSL_get_error(m_ssl, r);
        if (e == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return 0; // closed without close_notify: the caller decides whether that was early
        if (e == SSL_ERROR_SSL) {
            // OpenSSL 3 reports a missing close_notify as an unexpected EOF.
            const unsigned long err = ERR_peek_error();
            if (ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                ERR_clear_error();
                return 0;
            }
        }
        wait(e, deadline);
    }
}

std::size_t TlsConnection::readSome(void *data, std::size_t n)
{
    // 16384 bytes is the largest plaintext of a TLS record, so a whole one fits. Buffered bytes
    // must go out first to keep the order: if readHead() left 300 body bytes, a 64 KiB request
    // gets those 300 and the next call reads directly.
    if (m_bufferAt >= m_buffer.size() && n >= 16384) {
        // Nothing read ahead: decrypt straight into the caller's buffer (one copy less).
        m_buffer.clear();
        m_bufferAt = 0;
        const auto deadline = Clock::now() + m_idle;
        for (;;) {
            std::size_t got = 0;
            ERR_clear_error();
            const int r = SSL_read_ex(m_ssl, data, n, &got);
            if (r == 1)
                return got;
            const int e = SSL_get_error(m_ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ||
                (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
                ERR_clear_error();
                return 0;
            }
            wait(e, deadline);
        }
    }
    if (m_bufferAt >= m_buffer.size() && fill() == 0)
        return 0;
    const std::size_t take = std::min(n, m_buffer.size() - m_bufferAt);
    std::memcpy(data, m_buffer.data() + m_bufferAt, take);
    m_bufferAt += take;
    return take;
}

// Unlike readSome(), treats the end of the stream as an error, because the caller counts on all n
// bytes.
void TlsConnection::readExact(void *data, std::size_t n)
{
    auto *p = static_cast<char *>(data);
    while (n > 0) {
        const std::size_t got = readSome(p, n);
        if (got == 0)
            throw LinkError(LinkError::Kind::protocol, "The connection ended early.");
        p += got;
        n -= got;
    }
}

// Returns the text up to and including the blank line and leaves what follows for readSome(). With
// 120 bytes buffered and the terminator at offset 76, the head is 80 bytes and 40 stay unread. The
// search restarts at m_bufferAt after each read, so a terminator split across two reads is found.
std::string TlsConnection::readHead(std::size_t maxBytes)
{
    for (;;) {
        const std::size_t end = m_buffer.find("\r\n\r\n", m_bufferAt);
        if (end != std::string::npos) {
            std::string head = m_buffer.substr(m_bufferAt, end + 4 - m_bufferAt);
            m_bufferAt = end + 4;
            return head;
        }
        // Tested before reading more, so the buffer can pass maxBytes by up to one 4096-byte read.
        if (m_buffer.size() - m_bufferAt > maxBytes)
            throw LinkError(LinkError::Kind::limit, "request head too large");
        if (m_bufferAt > 0) {
            m_buffer.erase(0, m_bufferAt);
            m_bufferAt = 0;
        }
        // fill() appends without dropping what is buffered.
        const std::size_t before = m_buffer.size();
        char tmp[4096];
        std::size_t got = 0;
        const auto deadline = Clock::now() + m_idle;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_read_ex(m_ssl, tmp, sizeof tmp, &got);
            if (r == 1)
                break;
            const int e = SSL_get_error(m_ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) ||
                (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
                // Here the end of the stream throws, even if no byte of a head had arrived.
                ERR_clear_error();
                throw LinkError(LinkError::Kind::protocol, "The connection ended before a complete header.");
            }
            wait(e, deadline);
        }
        m_buffer.append(tmp, got);
        (void)before;
    }
}

// Sends close_notify without waiting for the peer's; the socket stays open until the destructor.
void TlsConnection::close()
{
    if (m_ssl) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);
    }
}

} // namespace tallybird::core::link

/*
 * Client side of the device link: opens a TLS connection, requires the expected pin, sends one
 * HTTP request and checks the reply before using it. A file fetch asks for the paths first and
 * makes its folder only after a 200, then turns the incoming frames into folders and files below
 * that folder's descriptor until the end frame's totals agree. A join swaps public keys and takes
 * keying material from the same TLS session, and a hello probe only compares the client id.
 * Failures during a fetch delete the partly filled folder. A separate cleanup deletes received
 * entries by age.
 */
#include "link_receiver.h"

#include "data_dir.h"
#include "link_paths.h"
#include "link_protocol.h"
#include "logger.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace tallybird::core::link {

namespace {

constexpr const char *kLog = "core.link";
// The buffer is allocated once per transfer and reused for each file, so memory use does not grow
// with file size.
constexpr std::size_t kChunk = 256 * 1024;
using json = nlohmann::json;

// Closes its descriptor on scope exit, which covers the many throws below. Copying is deleted
// because two holders would close the same number twice. The default of -1 means nothing is held,
// so a holder can be declared first and filled later.
struct Fd
{
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// Tries the addresses in order and returns the first connection whose peer pin equals `pin`. When
// none connects, the error text is that of the last failed address, or the default text when the
// list was empty.
std::unique_ptr<TlsConnection> connectPinned(const TlsContext &ctx, const std::vector<std::string> &addresses,
                                             std::uint16_t port, const std::string &pin,
                                             std::chrono::milliseconds timeout, const TlsConnection::StopFn &stop)
{
    std::string lastError = "The source device is not reachable.";
    for (const std::string &address : addresses) {
        std::unique_ptr<TlsConnection> conn;
        try {
            conn = TlsConnection::connect(ctx, address, port, timeout, stop);
        } catch (const LinkError &e) {
            // A cancelled attempt ends the whole search; other link errors only move on to the
            // next address.
            if (e.kind() == LinkError::Kind::cancelled)
                throw;
            lastError = e.what();
            continue;
        }
        // The pin is compared before a request byte is written. A mismatch throws from outside the
        // try block, so it ends the search and the remaining addresses are not tried.
        if (conn->peerPin() != pin)
            throw LinkError(LinkError::Kind::refused,
                            "The source device's key does not match the fingerprint it published.");
        return conn;
    }
    throw LinkError(LinkError::Kind::io, lastError);
}

// Status code and body of a short HTTP answer.
int readStatus(TlsConnection &conn, std::int64_t &contentLength)
{
    const std::string head = conn.readHead(kMaxHeadBytes);
    // Twelve bytes is the length of "HTTP/1.1 200", the shortest head that holds a full status
    // code at offset 9.
    if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 12)
        throw LinkError(LinkError::Kind::protocol, "The source device sent a malformed answer.");
    const int code = std::atoi(head.substr(9, 3).c_str());
    // -1 tells the caller that the answer had no Content-Length. A fetch accepts that, since its
    // frames mark their own end; join and hello refuse it.
    contentLength = -1;
    std::string lowerHead = head;
    for (char &c : lowerHead)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Header names are case-insensitive in HTTP, hence the lowered copy. The leading CR LF makes
    // the match start at a header line, and 17 is the length of the searched text, so parsing
    // starts right after the colon; atoll skips the blanks.
    if (const std::size_t at = lowerHead.find("\r\ncontent-length:"); at != std::string::npos)
        contentLength = std::atoll(lowerHead.c_str() + at + 17);
    return code;
}

// Builds the folder name from the UTC time in seconds and six random bytes, 16 + 1 + 12 = 29
// characters. The random part keeps two transfers within one second apart, and the leading time
// makes names sort by age.
std::string stampName()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    unsigned char rnd[6];
    RAND_bytes(rnd, sizeof rnd);
    // Each step writes two digits and a terminator that the next step overwrites; the last one
    // starts at offset 10 and ends at index 12, so 13 bytes are just enough.
    char hex[13];
    for (int i = 0; i < 6; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", rnd[i]);
    return std::string(buf) + "-" + hex;
}

// Writes the frames of one answer below the open folder `rootFd`.
void receiveFrames(TlsConnection &conn, int rootFd, const LinkLimits &limits)
{
    // Needed because a top-level name may be stored under another local name; deeper entries
    // arrive with the sent name and are translated through this map.
    std::map<std::string, std::string> topNames; // sent top-level name -> local name
    // Holds paths such as "docs (2)/a", with the local top-level name. An entry is accepted only
    // below a folder in this set, so the sender must send a folder before its contents.
    std::set<std::string> folders;                // local relative paths of folders made here
    std::uint64_t files = 0, bytes = 0;
    std::vector<char> buffer(kChunk);
    for (;;) {
        unsigned char lenBytes[4];
        conn.readExact(lenBytes, 4);
        // The length is little-endian: bytes 00 01 00 00 give 256. It is checked against the limit
        // before the header string is allocated.
        const std::uint32_t len = std::uint32_t(lenBytes[0]) | std::uint32_t(lenBytes[1]) << 8 |
                                  std::uint32_t(lenBytes[2]) << 16 | std::uint32_t(lenBytes[3]) << 24;
        if (len > kMaxFrameHeader)
            throw LinkError(LinkError::Kind::protocol, "The source device sent an oversized frame.");
        std::string header(len, '\0');
        conn.readExact(header.data(), len);
        Frame f;
        try {
            f = decodeFrame(header);
        } catch (const std::exception &) {
            throw LinkError(LinkError::Kind::protocol, "The source device sent a malformed frame.");
        }
        if (f.kind == FrameKind::end) {
            // The end frame carries the file count in `size` and the byte count in `mtime`.
            // Without this comparison a transfer that lost entries would pass as complete.
            if (f.size != files || std::uint64_t(f.mtime) != bytes)
                throw LinkError(LinkError::Kind::protocol, "The transfer ended incomplete.");
            return;
        }
        // Names come from the source's own walk; check them again all the same.
        if (f.rel.empty())
            throw LinkError(LinkError::Kind::protocol, "The source device sent an entry without a name.");
        for (const std::string &n : f.rel)
            if (!isSafeName(n))
                throw LinkError(LinkError::Kind::protocol, "The source device sent an unsafe file name.");
        if (f.rel.size() > limits.maxDepth)
            throw LinkError(LinkError::Kind::limit, "The files are nested deeper than allowed.");
        // The parent must be a folder this transfer created.
        std::string parentKey;
        Fd parentHolder;
        int parentFd = rootFd;
        if (f.rel.size() > 1) {
            // Looks up the sent top-level name. A nested entry whose top-level item has not
            // arrived yet is refused.
            const auto top = topNames.find(f.rel[0]);
            if (top == topNames.end())
                throw LinkError(LinkError::Kind::protocol, "The source device sent an entry outside its folders.");
            parentKey = top->second;
            // Joins the names between the first and the last one. For docs, a, b.txt with docs
            // stored as "docs (2)", the key becomes "docs (2)/a".
            for (std::size_t i = 1; i + 1 < f.rel.size(); ++i)
                parentKey += "/" + f.rel[i];
            if (!folders.count(parentKey))
                throw LinkError(LinkError::Kind::protocol, "The source device sent an entry outside its folders.");
            parentHolder.fd = ::openat(rootFd, parentKey.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (parentHolder.fd < 0)
                throw LinkError(LinkError::Kind::local, std::string("Could not open a received folder: ") + std::strerror(errno));
            parentFd = parentHolder.fd;
        }
        std::string name = f.rel.back();
        if (f.rel.size() == 1) {
            // Top-level names may clash (two folders of the same name): "name (2)", ...; the
            // entries that follow belong to the latest one.
            std::string local = name;
            // Tests a candidate, then moves to the next: if "docs" exists, "docs (2)" is tested on
            // the following turn. The added suffix can push a name that passed isSafeName over 255
            // bytes, so the length is checked again.
            for (int n = 2; n < 1000; ++n) {
                struct stat st;
                if (::fstatat(rootFd, local.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                    break;
                local = name + " (" + std::to_string(n) + ")";
                if (local.size() > 255)
                    throw LinkError(LinkError::Kind::protocol, "The source device sent an unsafe file name.");
            }
            topNames[name] = local;
            name = local;
        }
        const std::string key = parentKey.empty() ? name : parentKey + "/" + name;
        if (f.kind == FrameKind::folder) {
            // The sent folder mode is not used; 0700 lets this user write the contents that follow
            // and keeps others out. An existing name is a protocol error, since a folder is
            // expected only once.
            if (::mkdirat(parentFd, name.c_str(), 0700) != 0)
                throw LinkError(errno == EEXIST ? LinkError::Kind::protocol : LinkError::Kind::local,
                                errno == EEXIST ? "The source device sent one entry twice."
                                                : std::string("Could not create a folder: ") + std::strerror(errno));
            folders.insert(key);
            continue;
        }
        if (++files > limits.maxFiles)
            throw LinkError(LinkError::Kind::limit, "The transfer has more files than allowed.");
        // The size is tested alone first so that a huge announced value cannot wrap the running
        // sum. With a limit of 100 and 80 bytes so far, a file of 30 makes 110 and is refused
        // before it is created.
        if (f.size > limits.maxBytes || (bytes += f.size) > limits.maxBytes)
            throw LinkError(LinkError::Kind::limit, "The transfer is larger than allowed.");
        // O_EXCL makes an existing name fail instead of overwriting it. Of the sent mode only the
        // execute bits matter: 0755 becomes 0700 and 0644 becomes 0600.
        Fd out(::openat(parentFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        (f.mode & 0111) ? 0700 : 0600));
        if (out.fd < 0)
            throw LinkError(errno == EEXIST ? LinkError::Kind::protocol : LinkError::Kind::local,
                            errno == EEXIST ? "The source device sent one entry twice."
                                            : std::string("Could not create a file: ") + std::strerror(errno));
        std::uint64_t left = f.size;
        while (left > 0) {
            // Gather a whole buffer before writing: TLS records carry at most 16 KiB each.
            const std::size_t want = std::size_t(std::min<std::uint64_t>(left, buffer.size()));
            std::size_t got = 0;
            while (got < want) {
                const std::size_t n = conn.readSome(buffer.data() + got, want - got);
                if (n == 0)
                    throw LinkError(LinkError::Kind::protocol, "The connection ended in the middle of a file.");
                got += n;
            }
            // write may take fewer bytes than offered, so the rest is offered again from `done`;
            // an interrupted call is simply repeated.
            for (std::size_t done = 0; done < got;) {
                const ssize_t w = ::write(out.fd, buffer.data() + done, got - done);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    throw LinkError(LinkError::Kind::local, std::string("Could not write a received file: ") + std::strerror(errno));
                }
                done += std::size_t(w);
            }
            left -= got;
        }
        // Set after the last write, because writing would change the modification time again. The
        // protocol carries whole seconds, so the nanoseconds are zero.
        const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ::futimens(out.fd, times);
    }
}

} // namespace

// Runs in a fixed order: connect, send, check the status, create the folder, receive. A refusal
// therefore leaves no folder behind.
std::filesystem::path fetchFiles(const TlsContext &ctx, const FetchRequest &request, TlsConnection::StopFn stop)
{
    std::unique_ptr<TlsConnection> conn =
        connectPinned(ctx, request.addresses, request.port, request.pin, request.connectTimeout, stop);
    conn->setIdleTimeout(std::chrono::seconds(request.limits.idleTimeoutSeconds));
    // The strict handler throws on text that is not valid UTF-8 instead of replacing bytes. The
    // serving side looks for exact lines, so an altered path would not match.
    const std::string body = json{{"paths", request.paths}}.dump(-1, ' ', false, json::error_handler_t::strict);
    if (body.size() > request.limits.maxRequestBytes)
        throw LinkError(LinkError::Kind::limit, "Too many paths for one transfer.");
    const std::string head = "POST /v1/files HTTP/1.1\r\nHost: tallybird\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    conn->writeAll(head.data(), head.size());
    conn->writeAll(body.data(), body.size());
    std::int64_t contentLength = -1;
    const int code = readStatus(*conn, contentLength);
    switch (code) {
    case 200: break;
    case 403: throw LinkError(LinkError::Kind::refused, "The source device refused to send these files.");
    case 404: throw LinkError(LinkError::Kind::refused, "These files no longer exist on the source device.");
    case 413: throw LinkError(LinkError::Kind::limit, "These files exceed the transfer limits of the source device.");
    case 429: throw LinkError(LinkError::Kind::refused, "The source device is busy; try again shortly.");
    default:
        throw LinkError(LinkError::Kind::protocol, "The source device answered HTTP " + std::to_string(code) + ".");
    }

    DataDir::prepare(request.receivedRoot);
    const std::filesystem::path folder = request.receivedRoot / stampName();
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw LinkError(LinkError::Kind::local, std::string("Could not create the folder for received files: ") + std::strerror(errno));
    try {
        // Declared inside the try block, so the descriptor is closed by unwinding before the
        // handler deletes the folder.
        Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.fd < 0)
            throw LinkError(LinkError::Kind::local, std::string("Could not open the folder for received files: ") + std::strerror(errno));
        receiveFrames(*conn, root.fd, request.limits);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec); // removes links themselves, never their targets
        throw;
    }
    return folder;
}

// Sends this device's id and public key, then accepts the answer only if it names `peerClientId`
// and holds a key that parses. The pin check in connectPinned has already tied the connection to
// the expected device.
JoinExchange requestJoin(const TlsContext &ctx, const JoinRequest &request, TlsConnection::StopFn stop)
{
    namespace crypto = sync::crypto;
    std::unique_ptr<TlsConnection> conn =
        connectPinned(ctx, request.addresses, request.port, request.pin, request.connectTimeout, stop);
    conn->setIdleTimeout(std::chrono::seconds(request.limits.idleTimeoutSeconds));
    const std::string body = json{{"clientId", request.ownClientId},
                                  {"publicKey", crypto::toBase64(request.ownKey.data(), request.ownKey.size())}}
                                 .dump(-1, ' ', false, json::error_handler_t::strict);
    const std::string head = "POST /v1/join HTTP/1.1\r\nHost: tallybird\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    conn->writeAll(head.data(), head.size());
    conn->writeAll(body.data(), body.size());
    std::int64_t contentLength = -1;
    const int code = readStatus(*conn, contentLength);
    switch (code) {
    case 200: break;
    case 409:
        throw LinkError(LinkError::Kind::refused,
                        "The other device is not waiting to join the encrypted sync space; it refused the exchange.");
    case 403: throw LinkError(LinkError::Kind::refused, "The other device refused the join request.");
    case 404:
        throw LinkError(LinkError::Kind::refused,
                        "The other device's Tallybird cannot join over the device link; use the code through the storage.");
    default:
        throw LinkError(LinkError::Kind::protocol, "The other device answered the join request with HTTP " +
                                                       std::to_string(code) + ".");
    }
    const auto malformed = [] {
        return LinkError(LinkError::Kind::protocol, "The other device sent a malformed answer to the join request.");
    };
    // The body is read by its announced length, so a missing, zero or oversized length is refused
    // before the buffer is allocated.
    if (contentLength <= 0 || std::uint64_t(contentLength) > kMaxJoinBodyBytes)
        throw malformed();
    std::string answer(std::size_t(contentLength), '\0');
    conn->readExact(answer.data(), answer.size());
    // With exceptions switched off, bad JSON gives a discarded value, which is_object() rejects
    // along with other non-objects.
    const json doc = json::parse(answer, nullptr, false);
    if (!doc.is_object() || !doc.contains("clientId") || !doc["clientId"].is_string() || !doc.contains("publicKey") ||
        !doc["publicKey"].is_string())
        throw malformed();
    if (doc["clientId"].get<std::string>() != request.peerClientId)
        throw LinkError(LinkError::Kind::protocol, "Another device than the one asked answered the join request.");
    JoinExchange exchange;
    try {
        exchange.peerKey = crypto::publicKeyFromBase64(doc["publicKey"].get<std::string>());
    } catch (const crypto::CryptoError &) {
        throw malformed();
    }
    exchange.peerClientId = request.peerClientId;
    // Must be taken while the session is open. The serving side asks for the same label and 32
    // bytes, and TLS exporters then give both ends of one session the same value.
    exchange.exporter = conn->exportKeyingMaterial(crypto::kLinkExporterLabel, 32);
    conn->close();
    return exchange;
}

// The timeout applies to connecting and then again as the idle limit, so a probe can take longer
// than `timeout` overall. Standard exceptions are turned into false, so an unreachable address and
// a wrong pin look the same to the caller.
bool probeHello(const TlsContext &ctx, const std::string &address, std::uint16_t port, const std::string &pin,
                const std::string &clientId, std::chrono::milliseconds timeout, TlsConnection::StopFn stop)
{
    try {
        auto conn = connectPinned(ctx, {address}, port, pin, timeout, stop);
        conn->setIdleTimeout(timeout);
        const std::string req = "GET /v1/hello HTTP/1.1\r\nHost: tallybird\r\n\r\n";
        conn->writeAll(req.data(), req.size());
        std::int64_t length = -1;
        if (readStatus(*conn, length) != 200 || length <= 0 || length > 4096)
            return false;
        std::string body(std::size_t(length), '\0');
        conn->readExact(body.data(), body.size());
        const json doc = json::parse(body, nullptr, false);
        return doc.is_object() && doc.contains("clientId") && doc["clientId"].is_string() &&
               doc["clientId"].get<std::string>() == clientId;
    } catch (const std::exception &) {
        return false;
    }
}

// Looks only at direct entries and judges each by its own modification time, which for a folder
// changes when its direct contents change. An entry exactly `maxAge` old stays.
void removeOldReceived(const std::filesystem::path &receivedRoot, std::chrono::seconds maxAge)
{
    std::error_code ec;
    // symlink_status does not follow links, so a root that is itself a link is left alone, as is a
    // missing one.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(receivedRoot, ec)))
        return;
    const std::time_t now = std::time(nullptr);
    for (const auto &entry : std::filesystem::directory_iterator(receivedRoot, ec)) {
        struct stat st;
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        if (now - st.st_mtime > maxAge.count()) {
            std::filesystem::remove_all(entry.path(), ec);
            if (!ec)
                logInfo(kLog, "removed an old folder of received files");
        }
    }
}

} // namespace tallybird::core::link

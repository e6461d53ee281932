// The device-link pieces in-process: path and name rules, the frame codec, the receiver
// against a source that sends hostile or broken answers, or shows another key than the one
// it published, the listener against connections that never finish their handshake, and the
// key exchange of a join (both ends, malformed requests and answers, a relay in the middle).

#include "database.h"
#include "link_flood.h"
#include "link_identity.h"
#include "link_join.h"
#include "link_paths.h"
#include "link_protocol.h"
#include "link_receiver.h"
#include "link_server.h"
#include "link_tls.h"
#include "logger.h"
#include "settings_store.h"
#include "space_crypto.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

using namespace tallybird::core::link;
namespace crypto = tallybird::core::sync::crypto;
using tallybird::test::closedByPeer;
using tallybird::test::helloPrefix;
using tallybird::test::openRaw;
using tallybird::test::sendWhenConnected;

namespace {

// The encoded result starts with four length bytes, which frameCodec strips with substr(4) before
// decoding. The names in `rel` go in as given, so tests can build frames with ".." or an empty
// path that the receiver has to reject.
std::string frame(FrameKind kind, std::vector<std::string> rel, std::uint64_t size = 0, std::int64_t mtime = 0)
{
    Frame f;
    f.kind = kind;
    f.rel = std::move(rel);
    f.size = size;
    f.mtime = mtime;
    f.mode = 0644;
    return encodeFrame(f);
}

// An end frame reuses the ordinary fields: `size` carries the number of files and `mtime` the sum
// of their bytes. Folders are not counted.
std::string endFrame(std::uint64_t files, std::uint64_t bytes)
{
    return frame(FrameKind::end, {}, files, std::int64_t(bytes));
}

// A source on a loopback port that answers one connection with `answer` (raw bytes after the
// TLS handshake), whatever was asked.
class FakeSource
{
public:
    // The context is built from *m_identity, so m_identity has to stay declared before m_ctx:
    // members are initialised in declaration order, whatever the order in this list.
    FakeSource(std::shared_ptr<LinkIdentity> identity, std::string answer)
        : m_identity(std::move(identity)), m_ctx(*m_identity, true), m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays zero, so the kernel picks a free port and tests running side by side do
        // not fight over one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 4);
        // getsockname overwrites `a` with the address really bound, which is the only way to learn
        // the port the kernel chose. The socket already listens at this point, so a client may
        // connect as soon as the constructor returns, even before the thread reaches accept.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        // One connection is served, then the thread ends. Everything it uses is set before it
        // starts, and the destructor joins it, so capturing `this` holds for the thread's whole
        // life.
        m_thread = std::thread([this] {
            blockSigpipeInThisThread();
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            // A client that refuses the key or hangs up halfway makes these calls throw. That is
            // an expected outcome in several tests, and an exception leaving a std::thread would
            // end the process.
            try {
                auto conn = TlsConnection::accept(m_ctx, c, std::chrono::seconds(5), nullptr);
                const std::string head = conn->readHead(kMaxHeadBytes);
                const auto at = head.find("Content-Length: ");
                // The header name with its colon and space is 16 characters long, so at + 16 is
                // the first digit and stoul stops at the line end: "Content-Length: 42" gives a
                // body of 42 bytes. Without the header the body is empty and readExact asks for
                // nothing.
                std::string body(at == std::string::npos ? 0 : std::size_t(std::stoul(head.substr(at + 16))), '\0');
                // The request is read to its end before the answer goes out. Closing a TCP socket
                // with unread input can send a reset, and that could discard the answer before the
                // client has read it.
                conn->readExact(body.data(), body.size());
                conn->writeAll(m_answer.data(), m_answer.size());
                conn->close();
            } catch (const std::exception &) {
            }
        });
    }
    ~FakeSource()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // Shutting the listening socket down first is what wakes a thread still blocked in accept.
        // Closing the descriptor alone does not do that on Linux, and this join would hang in a
        // test where nobody connected.
        m_thread.join();
    }
    std::uint16_t port() const { return m_port; }

private:
    std::shared_ptr<LinkIdentity> m_identity;
    TlsContext m_ctx;
    std::string m_answer;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// There is no Content-Length: the frames follow the blank line directly, and the receiver learns
// from the end frame that the answer is complete.
const std::string kOk = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// A join handler that records what it was given and answers `answer`.
struct JoinRecorder
{
    // An empty value makes the handler refuse the join, which the asking side sees as "not waiting
    // to join". The handler reads this member on each call, so a test can change the outcome
    // between two requests.
    std::optional<crypto::PublicKey> answer;
    // Held while a join is recorded and while the count is read, because the handler is called by
    // the server and not by the test itself.
    std::mutex mutex;
    // Counts each call of the handler, refusals included. Zero therefore proves that a request was
    // turned away before it reached the handler.
    int calls = 0;
    std::string peer;
    crypto::PublicKey peerKey{};
    tallybird::wire::Bytes exporter;

    // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
    // server using it. The tests declare it before the server, and locals are destroyed in reverse
    // order.
    JoinHandler handler()
    {
        return [this](const std::string &p, const crypto::PublicKey &key, const tallybird::wire::Bytes &e) {
            std::lock_guard lock(mutex);
            ++calls;
            peer = p;
            peerKey = key;
            exporter = e;
            return answer;
        };
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// A man in the middle on loopback: terminates TLS towards the asking device with its own key,
// opens a second session to `targetPort` with the same key, and passes one request and its
// answer through unchanged.
class TlsRelay
{
public:
    // One identity feeds both contexts: the accepting one (true) shows its key to the asking
    // device, the connecting one (false) shows the same key to the listener. A single pin
    // therefore matches the relay from both sides.
    TlsRelay(std::shared_ptr<LinkIdentity> identity, std::uint16_t targetPort)
        : m_identity(std::move(identity)), m_serverCtx(*m_identity, true), m_clientCtx(*m_identity, false)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, targetPort] {
            blockSigpipeInThisThread();
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            try {
                // This is the first of two separate TLS sessions. Key material exported from it
                // belongs to this session alone, even though the HTTP bytes copied below are
                // identical in both.
                auto inbound = TlsConnection::accept(m_serverCtx, c, std::chrono::seconds(5), nullptr);
                const std::string head = inbound->readHead(kMaxHeadBytes);
                const auto at = head.find("Content-Length: ");
                std::string body(at == std::string::npos ? 0 : std::size_t(std::stoul(head.substr(at + 16))), '\0');
                inbound->readExact(body.data(), body.size());
                // The second session is opened once the whole request is in hand, so a client that
                // gives up during its handshake causes no connection to the target.
                auto outbound = TlsConnection::connect(m_clientCtx, "127.0.0.1", targetPort, std::chrono::seconds(3),
                                                       nullptr);
                outbound->writeAll(head.data(), head.size());
                outbound->writeAll(body.data(), body.size());
                char buffer[4096];
                // The answer is not parsed. The loop runs until readSome returns 0, so it depends
                // on the target closing its connection after one answer.
                while (const std::size_t n = outbound->readSome(buffer, sizeof buffer))
                    inbound->writeAll(buffer, n);
                inbound->close();
                // Set after the last byte is passed on and the inbound side is closed. If any step
                // throws, it stays false, and a test waiting for it fails instead of accepting
                // half a relay.
                relayed = true;
            } catch (const std::exception &) {
            }
        });
    }
    ~TlsRelay()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        // A relay still under way finishes or fails before this returns, so the thread cannot
        // touch `relayed` or the contexts after they are destroyed.
        m_thread.join();
    }
    std::uint16_t port() const { return m_port; }
    // Written by the relay thread and polled by the test thread, hence atomic.
    std::atomic<bool> relayed{false};

private:
    std::shared_ptr<LinkIdentity> m_identity;
    TlsContext m_serverCtx, m_clientCtx;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// The core's log lines while a test listens.
std::mutex g_logMutex;
// A global, because the sink is a plain function and cannot capture a test's state. Hold
// g_logMutex for access: lines can arrive from the server's threads.
QStringList g_log;
// Stores "category: text" and ignores the first argument, so tests match on the text alone.
void captureLog(int32_t, const char *category, const char *text)
{
    std::lock_guard lock(g_logMutex);
    g_log << QString::fromUtf8(category) + ": " + QString::fromUtf8(text);
}

} // namespace

// The test functions share three key pairs made once in initTestCase, while listeners, sources and
// recorders are created anew inside each test. Most tests pair a refusal with a control that
// succeeds, so that a listener that answers nobody cannot pass for one that refuses correctly.
class TstLinkUnit : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // m_server is the key the listener shows and the pin that requests expect, m_client is the
    // device the listener knows, and m_other is a valid key that belongs to nobody unless a test
    // passes it to listen().
    std::shared_ptr<LinkIdentity> m_server, m_client, m_other;

    // A listener on 127.0.0.1 whose only device of the space is m_client (or the one whose
    // key is `device`), answering joins with `join`.
    std::unique_ptr<LinkServer> listen(const LinkLimits &limits, std::uint16_t &port, JoinHandler join = {},
                                       const LinkIdentity *device = nullptr)
    {
        LinkServer::Hooks h;
        // The pin is copied into the lambda, so the hook does not depend on `device` staying
        // alive. Whichever key is chosen is reported as "client-device", which the relay test
        // relies on: the relay's key then passes under the id written in the request.
        h.deviceForPin = [pin = (device ? device : m_client.get())->pin()](const std::string &p) {
            return p == pin ? std::optional<std::string>("client-device") : std::nullopt;
        };
        h.join = std::move(join);
        h.servedLines = [] { return std::unordered_set<std::string>{}; };
        // The limits are captured by value: changing the caller's object after listen() has no
        // effect on this server.
        h.limits = [limits] { return limits; };
        h.name = [] { return std::string("server"); };
        h.clientId = "server-device";
        auto s = std::make_unique<LinkServer>(m_server, h);
        // Port 0 lets the system choose. start() returns the real port, which callers receive
        // through the reference.
        port = s->start("127.0.0.1", 0);
        return s;
    }
    // Matches what listen() sets up: the server's pin, its id "server-device", and the id the
    // listener gives to m_client. Tests of a wrong key or a detour change the pin or the port
    // afterwards.
    JoinRequest joinRequest(std::uint16_t port, const crypto::PublicKey &ownKey)
    {
        JoinRequest r;
        r.addresses = {"127.0.0.1"};
        r.port = port;
        r.pin = m_server->pin();
        r.peerClientId = "server-device";
        r.ownClientId = "client-device";
        r.ownKey = ownKey;
        return r;
    }
    // The text of the LinkError `f` throws; empty when it does not.
    template <class F> static QString linkError(F f)
    {
        try {
            // Only LinkError is caught. Another exception type passes through and fails the test,
            // so the link code has to report its failures as LinkError.
            f();
        } catch (const LinkError &e) {
            return QString::fromStdString(e.what());
        }
        return {};
    }
    // The control used after refusals and floods: it shows that the listener still accepts the
    // device it knows and answers under its own id.
    bool hello(std::uint16_t port)
    {
        TlsContext ctx(*m_client, false);
        return probeHello(ctx, "127.0.0.1", port, m_server->pin(), "server-device", std::chrono::seconds(3), nullptr);
    }
    // `done` is called again on each round, about every 20 ms, so side effects in it repeat; the
    // dribbling test uses that to send its bytes. It is tried before the clock is checked, so it
    // runs at least once even with a tiny limit.
    template <class F> static bool eventually(F done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Paths come back relative to `root` with a leading slash: with root "/t", the entry "/t/d/x"
    // becomes "/d/x". Hidden and system entries are listed too, so a leftover dot file or a broken
    // symlink cannot go unnoticed. Sorting is needed because directory order is not defined.
    QStringList everythingBelow(const QString &root)
    {
        QStringList out;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(root.size());
        out.sort();
        return out;
    }

private slots:
    void initTestCase()
    {
        // The receivers these tests call run on this thread; the core runs them on threads
        // that block SIGPIPE, and a server that drops a stranger mid-handshake raises it.
        blockSigpipeInThisThread();
        m_server = LinkIdentity::loadOrCreate((m_tmp.path() + "/server").toStdString());
        m_client = LinkIdentity::loadOrCreate((m_tmp.path() + "/client").toStdString());
        m_other = LinkIdentity::loadOrCreate((m_tmp.path() + "/other").toStdString());
        QVERIFY(m_server->pin().rfind("sha256//", 0) == 0);
        // The prefix "sha256//" is 8 characters and a 32-byte digest in base64 is 44, which makes
        // 52.
        QCOMPARE(m_server->pin().size(), std::size_t(52));
        QVERIFY(m_server->pin() != m_other->pin());
        // Loaded again: the same key.
        QCOMPARE(LinkIdentity::loadOrCreate((m_tmp.path() + "/server").toStdString())->pin(), m_server->pin());
        // In Qt's permission flags the two low hex digits are the rights of group and others. The
        // private key file may grant neither of them anything.
        QCOMPARE(QFile::permissions(m_tmp.path() + "/server/identity.pem") & 0x0077, QFileDevice::Permissions());
    }

    void uriToPath_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("path"); // "!" = refused
        QTest::newRow("plain") << "file:///home/u/a.txt" << "/home/u/a.txt";
        QTest::newRow("localhost") << "file://localhost/tmp/a" << "/tmp/a";
        // Each escape is decoded exactly once: %25c turns into the text "%c" and is not read as a
        // new escape. %C3%BC are the two UTF-8 bytes of one letter.
        QTest::newRow("escapes") << "file:///tmp/a%20b%25c%0Ad%C3%BC" << "/tmp/a b%c\nd\u00fc";
        QTest::newRow("encoded slash stays a slash") << "file:///tmp/a%2Fb" << "/tmp/a/b";
        QTest::newRow("trailing slash") << "file:///tmp/dir/" << "/tmp/dir";
        QTest::newRow("upper-case scheme") << "FILE:///tmp/a" << "/tmp/a";
        QTest::newRow("other host") << "file://otherhost/tmp/a" << "!";
        // The host has to equal "localhost" as a whole. A test for the prefix alone would let this
        // row through.
        QTest::newRow("localhost lookalike") << "file://localhost.evil/tmp/a" << "!";
        QTest::newRow("dot-dot") << "file:///tmp/../etc/passwd" << "!";
        QTest::newRow("encoded dot-dot") << "file:///tmp/%2e%2E/etc/passwd" << "!";
        // Decoded, this is /tmp/../etc/passwd. The check for dot segments therefore has to run on
        // the decoded text: split before decoding, "tmp%2F..%2Fetc" would look like one harmless
        // name.
        QTest::newRow("encoded slash dot-dot") << "file:///tmp%2F..%2Fetc/passwd" << "!";
        QTest::newRow("dot") << "file:///tmp/./a" << "!";
        QTest::newRow("double slash") << "file:///tmp//a" << "!";
        // A NUL would end the path early in system calls, so "/tmp/a" would be opened instead of
        // the name that was checked.
        QTest::newRow("NUL") << "file:///tmp/a%00b" << "!";
        QTest::newRow("bad escape") << "file:///tmp/a%zz" << "!";
        QTest::newRow("short escape") << "file:///tmp/a%2" << "!";
        QTest::newRow("query") << "file:///tmp/a?x" << "!";
        QTest::newRow("http") << "http://host/tmp/a" << "!";
        QTest::newRow("relative") << "file:tmp/a" << "!";
        QTest::newRow("plain path") << "/tmp/a" << "!";
    }
    void uriToPath()
    {
        QFETCH(QString, uri);
        QFETCH(QString, path);
        // An empty optional means refused. When a refusal was expected, the failure message shows
        // the path that was accepted instead.
        const auto got = localPathOfUri(uri.toStdString());
        if (path == "!")
            QVERIFY2(!got, got ? got->c_str() : "");
        else
            QCOMPARE(QString::fromStdString(got.value_or("(refused)")), path);
    }

    void linesAndNames()
    {
        // CR LF, a lone CR and LF each end a line, blanks around an entry are trimmed, and lines
        // left empty are dropped. A file whose name begins or ends with a space therefore cannot
        // be listed this way.
        QCOMPARE(fileListLines("a\r\nb\rc\n\n  d  \n\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
        QCOMPARE(fileListLines(""), std::vector<std::string>{});
        // Names are judged as plain text: a percent sign is no escape here, a newline is legal on
        // Linux, and of the names made of dots only "." and ".." are special.
        for (const char *good : {"a", "a b", "ü", "100%", "new\nline", ".hidden", "..."})
            QVERIFY2(isSafeName(good), good);
        // The explicit length 3 keeps the NUL inside the string; built from the literal alone it
        // would stop at "a", a good name. 256 characters is one more than the 255 that common
        // Linux file systems allow.
        for (const std::string &bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                      std::string("a\\b"), std::string("a\0b", 3), std::string(256, 'x')})
            QVERIFY2(!isSafeName(bad), bad.c_str());
    }

    void frameCodec()
    {
        const std::string f = frame(FrameKind::file, {"dir", "name with spaces"}, 42, 7);
        // decodeFrame expects the header without its length prefix.
        const Frame back = decodeFrame(f.substr(4));
        QCOMPARE(back.rel, (std::vector<std::string>{"dir", "name with spaces"}));
        QCOMPARE(back.size, std::uint64_t(42));
        QCOMPARE(back.mtime, std::int64_t(7));
        const std::string h = f.substr(4);
        // Each shorter piece of the header, from nothing to one byte missing, has to throw. That
        // covers a cut in the middle of a number, of a name length and of a name, so no field may
        // be read without checking what is left.
        for (std::size_t cut = 0; cut < h.size(); ++cut)
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, decodeFrame(h.substr(0, cut)));
        // Surplus bytes are an error as well: a header has to be used up exactly, or sender and
        // receiver disagree about its layout.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, decodeFrame(h + "x"));
        std::string badKind = h;
        // The kind is the first header byte, and 9 is not one of the known kinds.
        badKind[0] = 9;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, decodeFrame(badKind));
    }

    // A well-formed answer lands; hostile or broken ones fail with a clear text, leave no
    // folder behind and write nothing outside it.
    void receiverAgainstHostileSources_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // "" = success
        const std::string file = frame(FrameKind::file, {"a.txt"}, 5) + "hello";
        // The end frame counts 2 files and 7 bytes, "hi" with 2 and "hello" with 5. The folder "d"
        // has to come before "d/x", since a file is accepted only below a folder already received.
        QTest::newRow("good") << QByteArray::fromStdString(kOk + frame(FrameKind::folder, {"d"}) +
                                                           frame(FrameKind::file, {"d", "x"}, 2) + "hi" + file +
                                                           endFrame(2, 7))
                              << "";
        QTest::newRow("dot-dot name") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {".."}, 1) + "x")
                                      << "unsafe file name";
        // Folder "d" is sent properly first, so the ".." inside the path is the one thing wrong.
        // Checking just the first or the last name would miss it.
        QTest::newRow("climbing path") << QByteArray::fromStdString(kOk + frame(FrameKind::folder, {"d"}) +
                                                                    frame(FrameKind::file, {"d", "..", "x"}, 1) + "x")
                                       << "unsafe file name";
        QTest::newRow("separator in a name") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {"a/b"}, 1) + "x")
                                             << "unsafe file name";
        QTest::newRow("absolute name") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {"/etc"}, 1) + "x")
                                       << "unsafe file name";
        QTest::newRow("NUL in a name")
            << QByteArray::fromStdString(kOk + frame(FrameKind::file, {std::string("a\0b", 3)}, 1) + "x")
            << "unsafe file name";
        QTest::newRow("empty name") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {""}, 1) + "x")
                                    << "unsafe file name";
        QTest::newRow("no name") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {}, 1) + "x")
                                 << "without a name";
        QTest::newRow("parent never sent") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {"d", "x"}, 1) + "x")
                                           << "outside its folders";
        // The second "d/x" must not replace the first: within one answer a path may appear once.
        QTest::newRow("overwrite inside a folder")
            << QByteArray::fromStdString(kOk + frame(FrameKind::folder, {"d"}) + frame(FrameKind::file, {"d", "x"}, 1) +
                                         "1" + frame(FrameKind::file, {"d", "x"}, 1) + "2")
            << "one entry twice";
        QTest::newRow("file over a folder")
            << QByteArray::fromStdString(kOk + frame(FrameKind::folder, {"d"}) + frame(FrameKind::folder, {"d", "s"}) +
                                         frame(FrameKind::file, {"d", "s"}, 1) + "1")
            << "one entry twice";
        // Ten bytes are announced and three arrive before the connection closes, so the partial
        // file has to be removed again.
        QTest::newRow("truncated file") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {"a"}, 10) + "abc")
                                        << "ended";
        // The file itself is complete, but without an end frame the receiver cannot tell a
        // finished transfer from a broken one, so it counts as failed.
        QTest::newRow("no end frame") << QByteArray::fromStdString(kOk + file) << "ended early";
        // One file with 5 bytes was received while the end frame claims three. The byte count
        // agrees, so the file count has to be compared on its own.
        QTest::newRow("end frame miscounts") << QByteArray::fromStdString(kOk + file + endFrame(3, 5)) << "incomplete";
        // The announced header length alone must lead to refusal, before memory is set aside or
        // more input is awaited.
        QTest::newRow("oversized frame header")
            << QByteArray::fromStdString(kOk + std::string("\xff\xff\xff\x7f", 4)) << "oversized frame";
        QTest::newRow("garbage frame") << QByteArray::fromStdString(kOk + std::string("\x03\x00\x00\x00\x09\x00\x00", 7))
                                       << "malformed frame";
        // No content follows: the announced 2000 bytes exceed the limit of 1000 set in the test,
        // so the refusal has to come from the header and not after writing the first 1000 bytes.
        QTest::newRow("over the byte limit") << QByteArray::fromStdString(kOk + frame(FrameKind::file, {"a"}, 2000))
                                             << "larger than allowed";
        // The limit is 3: the first three folders are accepted and "1/2/3/4" is the one that
        // fails. The earlier three must then be cleaned up too.
        QTest::newRow("too deep")
            << QByteArray::fromStdString(kOk + frame(FrameKind::folder, {"1"}) + frame(FrameKind::folder, {"1", "2"}) +
                                         frame(FrameKind::folder, {"1", "2", "3"}) +
                                         frame(FrameKind::folder, {"1", "2", "3", "4"}))
            << "deeper than allowed";
        QTest::newRow("refused") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                                 << "refused to send";
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-hello\r\n\r\n") << "malformed answer";
        // No blank line ever ends this head, so the reader has to stop at its own size limit
        // instead of collecting input for as long as it comes.
        QTest::newRow("endless head") << QByteArray(70000, 'x') << "too large";
    }
    void receiverAgainstHostileSources()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        FakeSource source(m_server, answer.toStdString());
        QTemporaryDir data;
        FetchRequest r;
        r.addresses = {"127.0.0.1"};
        r.port = source.port();
        r.pin = m_server->pin();
        // The requested path is irrelevant here, because the source sends its prepared answer to
        // whatever request arrives.
        r.paths = {"file:///tmp/a"};
        // This folder does not exist yet; the receiver has to create it. The directory around it
        // is watched as well, so an entry written one level too high shows up in the listing.
        r.receivedRoot = (data.path() + "/received").toStdString();
        r.limits.maxBytes = 1000;
        r.limits.maxDepth = 3;
        r.limits.idleTimeoutSeconds = 5;
        TlsContext ctx(*m_client, false);
        try {
            const auto dir = fetchFiles(ctx, r, nullptr);
            // Reaching this line means the fetch did not throw, which is right only for the row
            // without an expected error.
            QVERIFY2(error.isEmpty(), "fetch succeeded");
            const QString d = QString::fromStdString(dir.string());
            QCOMPARE(everythingBelow(d), (QStringList{"/a.txt", "/d", "/d/x"}));
            QFile f(d + "/a.txt");
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("hello"));
        } catch (const LinkError &e) {
            QVERIFY2(!error.isEmpty() && QString(e.what()).contains(error), e.what());
            const QStringList left = everythingBelow(data.path());
            // An empty received folder may stay behind, but nothing inside it and nothing beside
            // it.
            QVERIFY2(left.isEmpty() || left == QStringList{"/received"}, qPrintable(left.join(',')));
        }
    }

    // A source showing a key other than the one it published gets no request at all.
    void wrongPinIsRefused()
    {
        // The answer would be a valid, empty transfer. If the pin were ignored the fetch would
        // succeed, so an error here can be put down to the key.
        FakeSource source(m_other, kOk + endFrame(0, 0));
        QTemporaryDir data;
        FetchRequest r;
        r.addresses = {"127.0.0.1"};
        r.port = source.port();
        r.pin = m_server->pin();
        r.paths = {"file:///tmp/a"};
        r.receivedRoot = (data.path() + "/received").toStdString();
        TlsContext ctx(*m_client, false);
        QString error;
        try {
            fetchFiles(ctx, r, nullptr);
        } catch (const LinkError &e) {
            error = e.what();
        }
        QVERIFY2(error.contains("does not match the fingerprint"), qPrintable(error));
        // Not even the root folder exists, so the key has to be checked before anything is created
        // on disk.
        QVERIFY(!QFileInfo::exists(data.path() + "/received"));
        // The status probe checks the pin the same way: the control with the right pin works.
        const std::string hello = "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"clientId\":\"x\"}";
        // Both sources give the same answer with the matching id "x" and differ in their key
        // alone, so the key decides between the two results.
        FakeSource wrong(m_other, hello), right(m_server, hello);
        QVERIFY(!probeHello(ctx, "127.0.0.1", wrong.port(), m_server->pin(), "x", std::chrono::seconds(2), nullptr));
        QVERIFY(probeHello(ctx, "127.0.0.1", right.port(), m_server->pin(), "x", std::chrono::seconds(2), nullptr));
    }

    // Keys from outside the space get nothing, and a flood of them is one log line, not one
    // per connection.
    void strangersAreLoggedOnce()
    {
        using tallybird::core::Logger;
        {
            // Lines left from an earlier test would spoil the count. The lock is released at the
            // end of this block, before the server starts and may log.
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        Logger::instance().setSink(captureLog);
        std::uint16_t port = 0;
        auto server = listen(LinkLimits{}, port);
        TlsContext stranger(*m_other, false);
        for (int i = 0; i < 10; ++i)
            QVERIFY(!probeHello(stranger, "127.0.0.1", port, m_server->pin(), "server-device", std::chrono::seconds(3),
                                nullptr));
        QVERIFY(hello(port)); // the control, and every stranger has been handled before it
        // The server is stopped while the sink is still set, so lines it writes on the way down
        // are counted and the list is final when it is read.
        server.reset();
        Logger::instance().setSink(nullptr);
        std::lock_guard lock(g_logMutex);
        // Ten refused connections have to leave exactly one line. Zero would be wrong too: the
        // owner should learn that an unknown key knocked.
        QCOMPARE(g_log.filter("no device of the sync space published").size(), 1);
    }

    // The listener's settings: a value in range is taken; zero, negative or too large means
    // the default.
    void handshakeLimitsFromSettings()
    {
        using tallybird::core::Database;
        using tallybird::core::SettingsStore;
        QTemporaryDir dir;
        auto db = Database::open((dir.path() + "/s.db").toStdString(), Database::Options{false});
        const LinkLimits defaults;
        const struct
        {
            const char *key;
            // Signed and wider than the 32-bit limits on purpose: -1 cast without a range check
            // would become 4294967295, practically no limit at all.
            std::int64_t value;
            // A pointer to member lets one loop check whichever limit a row names.
            std::uint32_t LinkLimits::*field;
            std::uint32_t expected;
        } cases[] = {
            {"link.firstBytesTimeoutMs", 700, &LinkLimits::firstBytesTimeoutMs, 700},
            {"link.handshakeTimeoutMs", 2500, &LinkLimits::handshakeTimeoutMs, 2500},
            {"link.pendingPerAddress", 3, &LinkLimits::pendingPerAddress, 3},
            {"link.pendingTotal", 500, &LinkLimits::pendingTotal, 500},
            {"link.firstBytesTimeoutMs", 0, &LinkLimits::firstBytesTimeoutMs, defaults.firstBytesTimeoutMs},
            {"link.handshakeTimeoutMs", 3600000, &LinkLimits::handshakeTimeoutMs, defaults.handshakeTimeoutMs},
            {"link.pendingPerAddress", -1, &LinkLimits::pendingPerAddress, defaults.pendingPerAddress},
            {"link.pendingTotal", 100000, &LinkLimits::pendingTotal, defaults.pendingTotal},
        };
        // The rows share one database, so later ones overwrite earlier values. firstBytesTimeoutMs
        // is first 700 and then 0, and has to fall back to the default, not to the last good
        // value.
        for (const auto &c : cases) {
            db->transaction([&](const Database::Session &s) { SettingsStore::setInteger(s, c.key, c.value); });
            QVERIFY2(LinkLimits::load(SettingsStore(*db)).*c.field == c.expected,
                     qPrintable(QString("%1=%2").arg(c.key).arg(c.value)));
        }
    }

    // A connection that sends nothing is closed after the first-bytes deadline; one that
    // started a hello, after the handshake deadline, even when it keeps sending a byte now
    // and then. A device still gets in.
    void unfinishedHandshakesAreClosed()
    {
        for (const bool byFirstBytes : {true, false}) {
            LinkLimits limits;
            // The deadline not under test is set to a minute, far beyond the 6 seconds waited
            // below. Whatever closes in a round was closed by the other deadline.
            limits.firstBytesTimeoutMs = byFirstBytes ? 300 : 60000;
            limits.handshakeTimeoutMs = byFirstBytes ? 60000 : 1000;
            std::uint16_t port = 0;
            auto server = listen(limits, port);
            const int silent = openRaw(port), stalled = openRaw(port), dribbling = openRaw(port);
            QVERIFY(sendWhenConnected(silent, {}));
            QVERIFY(sendWhenConnected(stalled, helloPrefix().substr(0, 16)));
            QVERIFY(sendWhenConnected(dribbling, helloPrefix().substr(0, 1)));
            // One byte of the hello has already gone out, so the next to send is at index 1.
            std::size_t dribbled = 1;
            const bool closed = eventually([&] {
                if (dribbled < helloPrefix().size())
                    ::send(dribbling, helloPrefix().data() + dribbled++, 1, MSG_NOSIGNAL);
                return byFirstBytes ? closedByPeer(silent) : closedByPeer(stalled) && closedByPeer(dribbling);
            }, 6000);
            QVERIFY2(closed, byFirstBytes ? "a silent connection kept its slot" : "an unfinished hello kept its slot");
            if (byFirstBytes) // the ones that sent something are still waited for
                QVERIFY(!closedByPeer(stalled) && !closedByPeer(dribbling));
            QVERIFY(hello(port));
            for (const int fd : {silent, stalled, dribbling})
                ::close(fd);
        }
    }

    // Over the cap for one address the newcomers get in and, once they had a moment to start
    // a hello, the least advanced of that address go (silent before a started hello, then the
    // oldest); over the total cap the address holding the most loses one. A device's finished
    // connections do not count.
    void pendingCapsPushOutTheLeastAdvanced()
    {
        LinkLimits limits;
        // With both deadlines at a minute, a connection closed within this test was pushed out by
        // a cap and did not time out.
        limits.firstBytesTimeoutMs = limits.handshakeTimeoutMs = 60000;
        limits.pendingPerAddress = 4;
        limits.pendingTotal = 7;
        std::uint16_t port = 0;
        auto server = listen(limits, port);
        TlsContext ctx(*m_client, false);
        std::vector<std::unique_ptr<TlsConnection>> device;
        // Six finished connections are more than the per-address cap of 4. If they counted as
        // pending, some would be pushed out, and the requests at the end of the test would fail.
        for (int i = 0; i < 6; ++i)
            device.push_back(TlsConnection::connect(ctx, "127.0.0.1", port, std::chrono::seconds(3), nullptr));

        std::vector<int> stalled, silent;
        // The two started hellos are opened first and are therefore the oldest. They survive all
        // the same, which shows that progress is weighed before age.
        for (int i = 0; i < 2; ++i) {
            stalled.push_back(openRaw(port));
            QVERIFY(sendWhenConnected(stalled.back(), helloPrefix().substr(0, 16)));
        }
        // Two stalled and four silent connections make 6 from one address, 2 over its cap of 4.
        // The two oldest silent ones, silent[0] and silent[1], have to go.
        for (int i = 0; i < 4; ++i) {
            silent.push_back(openRaw(port));
            QVERIFY(sendWhenConnected(silent.back(), {}));
        }
        QVERIFY2(eventually([&] { return closedByPeer(silent[0]) && closedByPeer(silent[1]); }, 5000),
                 "the oldest silent connections stayed");
        for (const int fd : {stalled[0], stalled[1], silent[2], silent[3]})
            QVERIFY2(!closedByPeer(fd), "a more advanced or newer connection was pushed out");

        // Another address: 4 from 127.0.0.1 plus 3 from 127.0.0.2 fill the total; one more
        // from 127.0.0.2 pushes out the oldest silent one of 127.0.0.1, the busier address.
        std::vector<int> other;
        for (int i = 0; i < 4; ++i) {
            other.push_back(openRaw(port, "127.0.0.2"));
            QVERIFY(sendWhenConnected(other.back(), {}));
        }
        QVERIFY(eventually([&] { return closedByPeer(silent[2]); }, 5000));
        for (const int fd : {stalled[0], stalled[1], silent[3], other[0], other[1], other[2], other[3]})
            QVERIFY(!closedByPeer(fd));

        // With both caps reached a device still gets in, and the held ones still answer.
        QVERIFY(hello(port));
        // These sessions were opened before the crowding and have been idle since. An answer on
        // each proves that none was dropped to make room.
        for (auto &c : device) {
            const std::string request = "GET /v1/hello HTTP/1.1\r\nHost: x\r\n\r\n";
            c->writeAll(request.data(), request.size());
            QVERIFY(c->readHead(kMaxHeadBytes).rfind("HTTP/1.1 200", 0) == 0);
        }
        for (const auto *list : {&stalled, &silent, &other})
            for (const int fd : *list)
                ::close(fd);
    }

    // The asking device and the joining one get each other's key and the same exporter bytes,
    // so the same code; another session gives other bytes. A device that is not waiting (or
    // has no handler) refuses with 409, which reads as a clear error.
    void joinOverTheLink()
    {
        // These key pairs belong to the join itself and are separate from the TLS identities,
        // whose keys the pins refer to.
        const crypto::KeyPair approving = crypto::KeyPair::fresh(), joining = crypto::KeyPair::fresh();
        JoinRecorder recorder;
        recorder.answer = joining.publicKey;
        std::uint16_t port = 0;
        auto server = listen(LinkLimits{}, port, recorder.handler());
        TlsContext ctx(*m_client, false);
        const JoinExchange exchange = requestJoin(ctx, joinRequest(port, approving.publicKey), nullptr);
        QCOMPARE(exchange.peerClientId, std::string("server-device"));
        QVERIFY(exchange.peerKey == joining.publicKey);
        QCOMPARE(exchange.exporter.size(), std::size_t(32));
        QCOMPARE(recorder.callCount(), 1);
        QCOMPARE(recorder.peer, std::string("client-device"));
        QVERIFY(recorder.peerKey == approving.publicKey);
        QVERIFY(recorder.exporter == exchange.exporter);
        // Each side computes the code from what it holds itself: its own public key, the key it
        // received and its session's exporter. The order is the same on both sides, approving key
        // first and joining key second.
        QCOMPARE(crypto::linkJoinCode(exchange.exporter, approving.publicKey, exchange.peerKey),
                 crypto::linkJoinCode(recorder.exporter, recorder.peerKey, joining.publicKey));

        // Same devices and same keys, but a new TLS session: the exporter must change, so a code
        // cannot be carried over from an earlier attempt.
        const JoinExchange again = requestJoin(ctx, joinRequest(port, approving.publicKey), nullptr);
        QVERIFY(again.exporter != exchange.exporter);

        recorder.answer.reset();
        const QString refused = linkError([&] { requestJoin(ctx, joinRequest(port, approving.publicKey), nullptr); });
        QVERIFY2(refused.contains("not waiting to join"), qPrintable(refused));
        // Two accepted joins and one refusal. The refused request did reach the handler, so it was
        // the empty answer that produced the error.
        QCOMPARE(recorder.callCount(), 3);
        server.reset();
        // listen() writes the new port into the same variable, so the request below goes to this
        // second listener, which has no join handler.
        auto noHandler = listen(LinkLimits{}, port);
        QVERIFY(linkError([&] { requestJoin(ctx, joinRequest(port, approving.publicKey), nullptr); })
                    .contains("not waiting to join"));
    }

    void malformedJoinRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("status");
        const std::string key = crypto::toBase64(crypto::KeyPair::fresh().publicKey.data(), 32);
        // The length header always fits the body, so in the rows built with this helper the fault
        // lies in the body or its size and not in the framing.
        auto post = [](const std::string &body) {
            return QString::fromStdString("POST /v1/join HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
        };
        QTest::newRow("not json") << post("{clientId") << 400;
        QTest::newRow("array") << post("[\"client-device\"]") << 400;
        QTest::newRow("no key") << post("{\"clientId\":\"client-device\"}") << 400;
        QTest::newRow("no id") << post("{\"publicKey\":\"" + key + "\"}") << 400;
        QTest::newRow("id not text") << post("{\"clientId\":7,\"publicKey\":\"" + key + "\"}") << 400;
        QTest::newRow("key not text") << post("{\"clientId\":\"client-device\",\"publicKey\":[1]}") << 400;
        QTest::newRow("key not base64") << post("{\"clientId\":\"client-device\",\"publicKey\":\"***\"}") << 400;
        // The valid key is decoded and its first 31 bytes are encoded again. The text is correct
        // base64, so it has to be refused for its decoded length.
        QTest::newRow("key too short")
            << post("{\"clientId\":\"client-device\",\"publicKey\":\"" + crypto::toBase64(crypto::fromBase64(key, 32).data(), 31) + "\"}")
            << 400;
        // Well formed, but the TLS key identifies the sender as "client-device". An id in the body
        // that contradicts this is forbidden (403), not malformed (400).
        QTest::newRow("another device's id") << post("{\"clientId\":\"server-device\",\"publicKey\":\"" + key + "\"}") << 403;
        // One byte over the limit, so the status concerns the size: the spaces would otherwise be
        // refused with 400 as invalid JSON.
        QTest::newRow("too large") << post(std::string(kMaxJoinBodyBytes + 1, ' ')) << 413;
        QTest::newRow("no length") << QString("POST /v1/join HTTP/1.1\r\nHost: x\r\n\r\n") << 411;
        QTest::newRow("GET") << QString("GET /v1/join HTTP/1.1\r\nHost: x\r\n\r\n") << 405;
    }
    void malformedJoinRequestsAreRefused()
    {
        QFETCH(QString, request);
        QFETCH(int, status);
        JoinRecorder recorder;
        // The recorder would accept a join, so a request that slipped through would earn a 200 and
        // a recorded call.
        recorder.answer = crypto::KeyPair::fresh().publicKey;
        std::uint16_t port = 0;
        auto server = listen(LinkLimits{}, port, recorder.handler());
        TlsContext ctx(*m_client, false);
        // The request is written by hand over a TLS connection, because requestJoin builds a
        // proper one from its arguments.
        auto conn = TlsConnection::connect(ctx, "127.0.0.1", port, std::chrono::seconds(3), nullptr);
        const std::string bytes = request.toStdString();
        conn->writeAll(bytes.data(), bytes.size());
        const std::string head = conn->readHead(kMaxHeadBytes);
        // The space after the number makes the comparison cover the whole status code.
        QVERIFY2(head.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0, head.c_str());
        QCOMPARE(recorder.callCount(), 0);
    }

    // The asking side takes only a well-formed answer from the device it asked.
    void malformedJoinAnswersAreRefused_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        const std::string key = crypto::toBase64(crypto::KeyPair::fresh().publicKey.data(), 32);
        auto ok = [](const std::string &body) {
            return QString::fromStdString("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\n\r\n" + body);
        };
        QTest::newRow("no body") << QString("HTTP/1.1 200 OK\r\n\r\n") << "malformed answer";
        QTest::newRow("not json") << ok("{\"clientId\"") << "malformed answer";
        QTest::newRow("no key") << ok("{\"clientId\":\"server-device\"}") << "malformed answer";
        // 40 of the 44 characters still decode as base64, but to 30 bytes instead of 32, so the
        // length has to be checked after decoding.
        QTest::newRow("short key")
            << ok("{\"clientId\":\"server-device\",\"publicKey\":\"" + key.substr(0, 40) + "\"}") << "malformed answer";
        // The answer is complete and its key valid. It names an id other than the "server-device"
        // that was asked, and that alone has to stop the join.
        QTest::newRow("another device") << ok("{\"clientId\":\"client-device\",\"publicKey\":\"" + key + "\"}")
                                        << "Another device";
        // A length far beyond a plausible answer is announced and no body follows. The result has
        // to be an error, not a key.
        QTest::newRow("huge") << QString("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n") << "malformed answer";
        QTest::newRow("refused") << QString("HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\n\r\n")
                                 << "not waiting to join";
        QTest::newRow("older build") << QString("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                                     << "cannot join over the device link";
        // Statuses without a text of their own are reported by number.
        QTest::newRow("server error") << QString("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n") << "HTTP 500";
    }
    void malformedJoinAnswersAreRefused()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        FakeSource source(m_server, answer.toStdString());
        TlsContext ctx(*m_client, false);
        const QString why =
            linkError([&] { requestJoin(ctx, joinRequest(source.port(), crypto::KeyPair::fresh().publicKey), nullptr); });
        // An accepted answer leaves `why` empty, which contains none of the expected texts, so an
        // unexpected success fails here too.
        QVERIFY2(why.contains(error), qPrintable(why));
    }

    // A key that no device of the space published gets no join; an asking device that finds
    // another key than the published one sends nothing.
    void joinNeedsTheSpacesKeys()
    {
        JoinRecorder recorder;
        recorder.answer = crypto::KeyPair::fresh().publicKey;
        std::uint16_t port = 0;
        auto server = listen(LinkLimits{}, port, recorder.handler());
        const crypto::PublicKey key = crypto::KeyPair::fresh().publicKey;
        TlsContext stranger(*m_other, false);
        // Any LinkError will do: the listener does not know this key, and how the failure reads
        // depends on where the connection breaks off.
        QVERIFY(!linkError([&] { requestJoin(stranger, joinRequest(port, key), nullptr); }).isEmpty());
        TlsContext ctx(*m_client, false);
        JoinRequest wrongPin = joinRequest(port, key);
        // Here the device is the right one and the expectation is wrong: the listener shows
        // m_server's key while the request insists on m_other's.
        wrongPin.pin = m_other->pin();
        QVERIFY(linkError([&] { requestJoin(ctx, wrongPin, nullptr); }).contains("does not match the fingerprint"));
        // Checked before the control, so neither failed attempt can have reached the handler.
        QCOMPARE(recorder.callCount(), 0);
        // The control: the space's device with the published pin gets its answer.
        QVERIFY(requestJoin(ctx, joinRequest(port, key), nullptr).peerKey == *recorder.answer);
        QCOMPARE(recorder.callCount(), 1);
    }

    // Someone who can write the space lists a key of its own for both ends (as the joining
    // device's pin towards the approver, as the approver's towards the joining device) and
    // relays the exchange unchanged. Both ends complete, each sees the other's true public
    // key, and still the codes differ: they come from two different TLS sessions.
    void relayInTheMiddleMakesTheCodesDiffer()
    {
        const crypto::KeyPair approving = crypto::KeyPair::fresh(), joining = crypto::KeyPair::fresh();
        JoinRecorder recorder;
        recorder.answer = joining.publicKey;
        std::uint16_t port = 0;
        // The listener is told that m_other is the device "client-device", so the relay's key
        // passes its check and the id in the relayed body agrees with it.
        auto server = listen(LinkLimits{}, port, recorder.handler(), m_other.get());
        TlsRelay relay(m_other, port);
        // The asking device is sent to the relay's port and, with the pin set next, expects the
        // relay's key. Both of its checks therefore succeed.
        JoinRequest request = joinRequest(relay.port(), approving.publicKey);
        request.pin = m_other->pin();
        TlsContext ctx(*m_client, false);
        const JoinExchange exchange = requestJoin(ctx, request, nullptr);
        // requestJoin can return as soon as it has the answer, a moment before the relay closes
        // and sets the flag, so the flag is awaited and not read once.
        QVERIFY(eventually([&] { return relay.relayed.load(); }, 3000));
        QCOMPARE(recorder.callCount(), 1);
        QVERIFY(exchange.peerKey == joining.publicKey);
        QVERIFY(recorder.peerKey == approving.publicKey);
        QCOMPARE(exchange.exporter.size(), std::size_t(32));
        QCOMPARE(recorder.exporter.size(), std::size_t(32));
        QVERIFY(exchange.exporter != recorder.exporter);
        // The two public keys are the same on both sides, as checked above, so the exporters are
        // the one input that differs. A code made from the keys alone would match here and hide
        // the relay.
        QVERIFY(crypto::linkJoinCode(exchange.exporter, approving.publicKey, exchange.peerKey) !=
                crypto::linkJoinCode(recorder.exporter, recorder.peerKey, joining.publicKey));
    }
};

// The guiless form runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstLinkUnit)
#include "tst_link_unit.moc"

// The instance's end of the command line over a real instance socket (SingleInstance hands
// the frames over): requests answered while the show message keeps working; malformed frames
// answered with the reason and closed; silent, slow and surplus clients dropped; requests
// that come before the app is up wait for it; a client gone midway leaves nothing behind.
// And the client's end: no instance, and answers it must not believe.

#include "cli_client.h"
#include "cli_frame.h"
#include "cli_server.h"
#include "pending_result.h"
#include "single_instance.h"
#include "test_env.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>

using namespace tallybird;
using namespace tallybird::cli;
using namespace std::chrono_literals;

namespace {

// The blocking client on a thread of its own while this thread's event loop serves it.
ClientResult ask(const QString &path, const Request &request)
{
    // The thread gets its own copies of path and request. The async policy is needed: a deferred
    // call would never report ready, and the loop below would not end.
    auto answer = std::async(std::launch::async, [path, request] { return CommandClient::send(path, request, 10000); });
    // The server lives in this thread, so waiting in get() right away would stop the event loop
    // that has to answer the client.
    while (answer.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return answer.get();
}

// For requests where only the command matters; the other fields keep their defaults.
Request requestOf(Command command)
{
    Request r;
    r.command = command;
    return r;
}

// A raw connection that writes `bytes` and collects whatever comes back until closed.
struct RawClient
{
    QLocalSocket socket;
    QByteArray received;

    // False when connecting or writing fails. With no bytes it stays connected and says nothing,
    // which is how a test gets a silent client.
    bool open(const QString &path, const QByteArray &bytes)
    {
        // Connected before the socket opens so that no early bytes are missed. The lambda holds
        // this, so a RawClient must stay at its address; tests that need several keep them behind
        // unique_ptr.
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToServer(path);
        if (!socket.waitForConnected(2000))
            return false;
        if (bytes.isEmpty())
            return true;
        socket.write(bytes);
        // Having written does not mean having been read: the server shares this thread and sees
        // the bytes once the test runs the event loop.
        return socket.waitForBytesWritten(2000);
    }
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
    // The answer that came, decoded; a failed one with "no answer" when none did.
    Answer answer() const
    {
        // Incomplete and malformed frames both end up as "no answer". A complete frame with a
        // broken payload makes decodeAnswer throw instead.
        const FrameParse parsed = Frame::parse(received, FrameKind::answer, Frame::kMaxAnswerPayload);
        if (parsed.state != FrameParse::State::complete)
            return Answer::failure(Status::failed, QStringLiteral("no answer"));
        return decodeAnswer(parsed.payload);
    }
};

} // namespace

class CliServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateEnvironment(); }
    void init();
    void cleanup();
    void requestIsAnsweredBesideTheShowMessage();
    void malformedFramesAreAnsweredAndClosed_data();
    void malformedFramesAreAnsweredAndClosed();
    void silentAndSlowClientsAreDropped();
    void clientsOverTheCapAreToldBusy();
    void requestsBeforeTheAppIsUpWaitForIt();
    void clientGoneMidwayLeavesNothingBehind();
    void clientSaysWhenNoInstanceRuns();
    void clientRefusesAnswersItCannotTrust_data();
    void clientRefusesAnswersItCannotTrust();

private:
    // Lies in the temporary folder that init() makes anew, so no test meets the socket of the one
    // before.
    QString path() const { return m_dir->filePath(QStringLiteral("instance-x.sock")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<CommandServer> m_server;
    std::vector<Request> m_requests; // what the handler was asked
};

// Runs before each test. No handler is set on the server here: each test sets the one it needs,
// and one test depends on its absence.
void CliServerTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_requests.clear();
    m_server = std::make_unique<CommandServer>();
    m_instance = std::make_unique<SingleInstance>(path());
    // The lambda looks up m_server at each call, so the server has to exist for as long as the
    // instance can hand over a socket.
    m_instance->setCommandHandler([this](QLocalSocket *socket) { m_server->serve(socket); });
    QCOMPARE(m_instance->claim(), SingleInstance::Result::primary);
}

void CliServerTest::cleanup()
{
    // The instance goes first because its command handler uses m_server. Left to the destructor,
    // the members would go in reverse order of declaration, the server before the instance.
    m_instance.reset();
    m_server.reset();
    m_dir.reset();
}

void CliServerTest::requestIsAnsweredBesideTheShowMessage()
{
    m_server->setHandler([this](Request request) -> QCoro::Task<Answer> {
        m_requests.push_back(request);
        Answer a;
        // The answer must name the command that was asked, since the client refuses an answer to
        // another one.
        a.command = request.command;
        a.count = 7;
        co_return a;
    });
    Request clear = requestOf(Command::clear);
    const ClientResult result = ask(path(), clear);
    QCOMPARE(result.state, ClientResult::State::answered);
    QCOMPARE(result.answer.status, Status::ok);
    QCOMPARE(result.answer.count, 7u);
    QCOMPARE(m_requests.size(), size_t(1));
    QVERIFY(m_requests.front() == clear);

    QSignalSpy shows(m_instance.get(), &SingleInstance::activationRequested);
    // A second instance on the same path finds it claimed and forwards its show message; the
    // signal comes once the event loop runs, hence the wait below.
    QCOMPARE(SingleInstance(path()).claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(shows.count(), 1);
    // Still one: the show message must not reach the command handler.
    QCOMPARE(m_requests.size(), size_t(1));
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void CliServerTest::malformedFramesAreAnsweredAndClosed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // A valid payload, so that in the frame rows only the frame itself can be at fault.
    const QByteArray list = encodeRequest(requestOf(Command::list));
    QByteArray v2 = Frame::encode(FrameKind::request, list);
    // Index 4 is the version byte, right behind the four bytes of magic.
    v2[4] = 2;
    QTest::newRow("version 2") << v2 << "version 2";
    QTest::newRow("an answer frame") << Frame::encode(FrameKind::answer, list) << "kind 2";
    QByteArray huge = Frame::encode(FrameKind::request, {});
    // Index 9 is the highest byte of the length, which makes it 0x7f000000, or 2130706432.
    huge[9] = char(0x7f); // a length of about 2 GiB, announced in the header only
    QTest::newRow("over the size cap") << huge << "allowed";
    QTest::newRow("unknown command") << Frame::encode(FrameKind::request, QByteArray(1, char(99))) << "unknown command";
    // The frame's length includes the extra byte, so the frame passes and only decoding the
    // payload can refuse it.
    QTest::newRow("payload with trailing bytes") << Frame::encode(FrameKind::request, list + "x") << "trailing";
    // A connection carries one request; even two valid frames in a row are refused together, and
    // neither is run.
    QTest::newRow("a second frame after the first")
        << Frame::encode(FrameKind::request, list) + Frame::encode(FrameKind::request, list) << "unexpected bytes";
}

void CliServerTest::malformedFramesAreAnsweredAndClosed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    // Records what gets through, so that the empty list at the end shows no malformed request was
    // handled.
    m_server->setHandler([this](Request request) -> QCoro::Task<Answer> {
        m_requests.push_back(request);
        co_return Answer{};
    });
    RawClient client;
    QVERIFY(client.open(path(), bytes));
    QTRY_VERIFY(client.closed());
    const Answer answer = client.answer();
    QCOMPARE(answer.status, Status::failed);
    QVERIFY2(answer.message.contains(QStringLiteral("Malformed request")) && answer.message.contains(reason),
             qPrintable(answer.message));
    QVERIFY(m_requests.empty());
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void CliServerTest::silentAndSlowClientsAreDropped()
{
    // Shortened so that the slow client is dropped quickly; the silent one is not under these
    // deadlines.
    m_server->setDeadlinesForTesting(300ms, 300ms);
    m_server->setHandler([](Request) -> QCoro::Task<Answer> { co_return Answer{}; });
    // Says nothing at all: the instance socket's own deadline.
    RawClient silent;
    QVERIFY(silent.open(path(), {}));
    // Says it is a command, then stops halfway through the header.
    RawClient slow;
    // The magic is complete, so the socket is passed on to the command server, whose deadline then
    // applies.
    QVERIFY(slow.open(path(), QByteArray("TBCL\x01", 5)));
    QTRY_VERIFY_WITH_TIMEOUT(slow.closed(), 3000);
    QCOMPARE(slow.received, QByteArray()); // dropped unanswered
    // Shows that the two deadlines are separate. It holds only while kFirstBytesDeadline is longer
    // than the slow client takes to be dropped.
    QVERIFY(!silent.closed());
    QTRY_VERIFY_WITH_TIMEOUT(silent.closed(),
                             int(std::chrono::milliseconds(SingleInstance::kFirstBytesDeadline).count()) + 3000);
    QCOMPARE(silent.received, QByteArray());
    QTRY_COMPARE(m_server->connectionCount(), 0);
}

void CliServerTest::clientsOverTheCapAreToldBusy()
{
    // Long enough for the first held connection to last until all the others and the surplus one
    // are open; much shorter values would free a place too early.
    m_server->setDeadlinesForTesting(1500ms, 1000ms);
    m_server->setHandler([](Request request) -> QCoro::Task<Answer> {
        Answer a;
        a.command = request.command;
        co_return a;
    });
    std::vector<std::unique_ptr<RawClient>> holding;
    // Seven of the ten header bytes: magic, version, kind and the first byte of the length. The
    // server has to keep waiting for the rest.
    const QByteArray half = Frame::encode(FrameKind::request, encodeRequest(requestOf(Command::resume))).left(7);
    for (int i = 0; i < CommandServer::kMaxConnections; ++i) {
        holding.push_back(std::make_unique<RawClient>());
        QVERIFY(holding.back()->open(path(), half));
    }
    // The clients are connected before the server has taken them in, so the test waits for its
    // count to reach the cap before adding one more.
    QTRY_COMPARE(m_server->connectionCount(), CommandServer::kMaxConnections);
    RawClient surplus;
    // A whole, valid request, so that only the cap can be the cause of the refusal.
    QVERIFY(surplus.open(path(), Frame::encode(FrameKind::request, encodeRequest(requestOf(Command::resume)))));
    QTRY_VERIFY(surplus.closed());
    QVERIFY2(surplus.answer().message.contains(QStringLiteral("busy")), qPrintable(surplus.answer().message));
    // Once the held ones are dropped, requests are served again.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 5000);
    QCOMPARE(ask(path(), requestOf(Command::resume)).answer.status, Status::ok);
}

void CliServerTest::requestsBeforeTheAppIsUpWaitForIt()
{
    // Written out instead of using ask(), which returns only with the answer, while this test has
    // to act in between. path() is read here, before the thread starts.
    auto answer = std::async(std::launch::async, [p = path()] {
        return CommandClient::send(p, requestOf(Command::pause), 10000);
    });
    // Runs the event loop, so the server can take in the request while it has no handler yet.
    QTest::qWait(300);
    QVERIFY(answer.wait_for(0ms) != std::future_status::ready);
    m_server->setHandler([](Request request) -> QCoro::Task<Answer> {
        Answer a;
        a.command = request.command;
        // A value of the test's own, showing that the answer came from the handler set after the
        // request was sent.
        a.time = 42;
        co_return a;
    });
    while (answer.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const ClientResult result = answer.get();
    QCOMPARE(result.state, ClientResult::State::answered);
    QCOMPARE(result.answer.time, 42);
}

void CliServerTest::clientGoneMidwayLeavesNothingBehind()
{
    // Holds the handler at its co_await until the test completes it, so the client can leave while
    // its request is being worked on.
    PendingResult<bool> gate;
    int handled = 0;
    // The request is taken by value because it is read after the co_await: a coroutine keeps its
    // own copy of such a parameter, while a reference could dangle by then.
    m_server->setHandler([&](Request request) -> QCoro::Task<Answer> {
        ++handled;
        co_await gate;
        Answer a;
        a.command = request.command;
        co_return a;
    });
    {
        RawClient client;
        QVERIFY(client.open(path(), Frame::encode(FrameKind::request, encodeRequest(requestOf(Command::clear)))));
        // The client may leave only after the handler has started; otherwise the test would cover
        // a connection closed before its request was read.
        QTRY_COMPARE(handled, 1);
    } // gone before the answer
    // Gives the server time to notice the closed connection before the answer is ready.
    QTest::qWait(50);
    gate.complete(true);
    QTRY_COMPARE(m_server->connectionCount(), 0);
    // A new gate, completed in advance, lets the next request pass straight through and shows that
    // the server still works.
    gate = PendingResult<bool>();
    gate.complete(true);
    QCOMPARE(ask(path(), requestOf(Command::clear)).answer.status, Status::ok);
}

void CliServerTest::clientSaysWhenNoInstanceRuns()
{
    QTemporaryDir dir;
    // No folder at all; a folder without a socket; a socket file nobody listens on (a crash).
    const QString missing = dir.filePath(QStringLiteral("none/instance-x.sock"));
    // Called on this thread without ask(), as no server has to run for the client to find that
    // nobody is there.
    QCOMPARE(CommandClient::send(missing, requestOf(Command::list)).state, ClientResult::State::notRunning);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none")))); // nothing created
    const QString empty = dir.filePath(QStringLiteral("instance-x.sock"));
    QCOMPARE(CommandClient::send(empty, requestOf(Command::list)).state, ClientResult::State::notRunning);
    m_instance.reset(); // its socket file stays behind, as after a crash
    // Opening for writing puts an ordinary file at the path: something exists there, but nothing
    // accepts a connection.
    QFile stale(path());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    const ClientResult result = CommandClient::send(path(), requestOf(Command::list));
    QCOMPARE(result.state, ClientResult::State::notRunning);
    QVERIFY2(result.error.contains(QStringLiteral("No Tallybird is running")), qPrintable(result.error));
}

void CliServerTest::clientRefusesAnswersItCannotTrust_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");
    // A valid answer to clear, while the test asks for list.
    Answer other;
    other.command = Command::clear;
    QTest::newRow("closed without a word") << QByteArray() << "without an answer";
    // Twelve bytes are the whole header and two bytes of the payload, so the client knows that
    // more should come when the connection closes.
    QTest::newRow("half an answer, then closed") << Frame::encode(FrameKind::answer, encodeAnswer(other)).left(12)
                                                 << "without an answer";
    QTest::newRow("a request frame") << Frame::encode(FrameKind::request, encodeAnswer(other)) << "malformed";
    // The frame is valid, but its payload holds status ok and then just one of the four length
    // bytes of the message.
    QTest::newRow("garbage payload") << Frame::encode(FrameKind::answer, QByteArray("\x00\x01", 2)) << "malformed";
    // Frame and payload are both valid, so only comparing the commands can reveal the mismatch.
    QTest::newRow("the answer to another command") << Frame::encode(FrameKind::answer, encodeAnswer(other))
                                                   << "another command";
}

void CliServerTest::clientRefusesAnswersItCannotTrust()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);
    m_instance.reset();
    // A stand-in of ours that answers whatever this row says.
    QLocalServer fake;
    // Clears a socket file that may be left at the path, which would make listen() fail.
    QLocalServer::removeServer(path());
    QVERIFY(fake.listen(path()));
    connect(&fake, &QLocalServer::newConnection, &fake, [&fake, reply] {
        QLocalSocket *s = fake.nextPendingConnection();
        // Replies to the first bytes without looking at them. Closing waits for the written reply
        // to go out, and in the row with an empty reply the connection just closes.
        connect(s, &QLocalSocket::readyRead, s, [s, reply] {
            s->readAll();
            s->write(reply);
            s->disconnectFromServer();
        });
    });
    const ClientResult result = ask(path(), requestOf(Command::list));
    // Must be failed and not notRunning: something did accept the connection, so the user should
    // not be told that no instance runs.
    QCOMPARE(result.state, ClientResult::State::failed);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
}

// Sets up the QCoreApplication whose event loop the sockets and the processEvents calls above
// depend on.
QTEST_GUILESS_MAIN(CliServerTest)
#include "tst_cli_server.moc"

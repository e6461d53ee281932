// One instance per session: the first claims and listens, a later start is forwarded and the
// first one hears it; a socket left by a crashed instance does not block; stray messages are
// ignored.

#include "single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tallybird;

// Runs two ends of a single-instance link inside one process: a SingleInstance claims a socket
// path, then a second SingleInstance or a bare QLocalSocket talks to it, and signal spies count
// what the first one heard. The claiming tests each use their own socket name in the shared
// temporary folder, so a socket or lock from one cannot decide the result of another. Spies are
// attached after the claim and before anyone sends. Because both ends share the process, a test
// has to let the event loop run before it trusts a signal count.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        qunsetenv("WAYLAND_DISPLAY"); // the socket name follows DISPLAY below
    }
    void laterStartIsForwarded();
    void toggleIsForwardedAsToggle();
    void messageInPiecesIsHeard();
    void staleFilesDoNotBlock();
    void lockIsNeverTakenThroughALink();
    void strayMessagesAreIgnored_data();
    void strayMessagesAreIgnored();
    void socketPathIsPerUserAndDisplay();
    void waylandDisplayIsNamedByItsSocketName();

private:
    // Lives as long as the test object, so files from earlier tests are still there; a new test
    // needs a socket name not used before.
    QTemporaryDir m_dir;
};

void SingleInstanceTest::laterStartIsForwarded()
{
    const QString path = m_dir.filePath(QStringLiteral("a.sock"));
    SingleInstance first(path);
    QCOMPARE(first.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(path);
    QCOMPARE(second.claim(), SingleInstance::Result::forwarded);
    // The message arrives through the event loop, so this polls; a plain compare could run before
    // the first instance has read anything.
    QTRY_COMPARE(activations.count(), 1);
}

void SingleInstanceTest::toggleIsForwardedAsToggle()
{
    const QString path = m_dir.filePath(QStringLiteral("t.sock"));
    SingleInstance first(path);
    QCOMPARE(first.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    QSignalSpy toggles(&first, &SingleInstance::toggleRequested);

    // The sender is a temporary, destroyed at the end of this statement, so the request must reach
    // the first instance even though its sender is already gone. Sending twice shows that the
    // listener keeps serving after one message.
    QCOMPARE(SingleInstance(path).claim(SingleInstance::Request::toggle),
             SingleInstance::Result::forwarded);
    QCOMPARE(SingleInstance(path).claim(SingleInstance::Request::toggle),
             SingleInstance::Result::forwarded);
    QTRY_COMPARE(toggles.count(), 2);
    // Checked after both toggles have come in, when a toggle wrongly reported as an activation as
    // well would have shown up.
    QCOMPARE(activations.count(), 0);
}

void SingleInstanceTest::messageInPiecesIsHeard()
{
    const QString path = m_dir.filePath(QStringLiteral("p.sock"));
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy toggles(&instance, &SingleInstance::toggleRequested);

    // A bare socket is used because SingleInstance offers no way to split a message; the full one
    // is "toggle" plus a line feed, sent here as "tog" and "gle\n".
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(1000));
    socket.write("tog");
    QVERIFY(socket.waitForBytesWritten(1000));
    // Gives the instance time to read the first three bytes on their own; without the pause both
    // writes could arrive as one and nothing would be tested about pieces.
    QTest::qWait(100);
    QCOMPARE(socket.state(), QLocalSocket::ConnectedState); // a prefix is not cut off
    socket.write("gle\n");
    QVERIFY(socket.waitForBytesWritten(1000));
    QTRY_COMPARE(toggles.count(), 1);
}

void SingleInstanceTest::staleFilesDoNotBlock()
{
    const QString path = m_dir.filePath(QStringLiteral("b.sock"));
    // What a crash leaves behind, nobody holding either: the socket file, and the lock file
    // naming an owner that is gone.
    QFile stale(path);
    // Opening for writing creates an empty ordinary file, enough to occupy the name the instance
    // wants to listen on.
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QFile staleLock(path + QStringLiteral(".lock"));
    QVERIFY(staleLock.open(QIODevice::WriteOnly));
    staleLock.write("999999\nTallybird\nsomehost\n");
    staleLock.close();

    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    // Being told "primary" is not enough: a second claim that is forwarded proves the first is
    // really listening at the path where the leftover file stood.
    QCOMPARE(SingleInstance(path).claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(activations.count(), 1);
}

// A link planted where the lock file goes (the shared temp folder, when there is no runtime
// folder) is not followed: the file it points at keeps its contents.
void SingleInstanceTest::lockIsNeverTakenThroughALink()
{
#if defined(Q_OS_UNIX)
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me\n");
    file.close();
    const QString path = m_dir.filePath(QStringLiteral("l.sock"));
    QVERIFY(QFile::link(victim, path + QStringLiteral(".lock")));

    // Any result but primary passes; the test does not fix which one it is.
    QVERIFY(SingleInstance(path).claim() != SingleInstance::Result::primary);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Opening the lock for writing through the link would have emptied or overwritten this file,
    // so unchanged contents show the link was not followed.
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
#else
    QSKIP("the lock is QLockFile's here");
#endif
}

void SingleInstanceTest::strayMessagesAreIgnored_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown command") << QByteArray("quit\n");
    // 200 bytes without a line end, so the message never completes.
    QTest::newRow("too long") << QByteArray(200, 'x');
    QTest::newRow("prefix only, then closed") << QByteArray("sh");
    QTest::newRow("toggle without its line end, then closed") << QByteArray("toggle");
    // Each line would be valid alone, but arriving in one write neither may be acted on: both
    // counts are expected to stay 0.
    QTest::newRow("two messages at once") << QByteArray("toggle\nshow\n");
}

void SingleInstanceTest::strayMessagesAreIgnored()
{
    QFETCH(QByteArray, message);
    // The row name becomes part of the file name, with blanks and commas replaced, so each row
    // gets its own socket: "too long" gives c-too_long.sock.
    const QString path = m_dir.filePath(QStringLiteral("c-%1.sock").arg(QTest::currentDataTag()).replace(u' ', u'_').replace(u',', u'_'));
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QSignalSpy toggles(&instance, &SingleInstance::toggleRequested);

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(1000));
    socket.write(message);
    QVERIFY(socket.waitForBytesWritten(1000));
    // Zero is true from the start, so polling would pass at once. The fixed waits give the
    // instance time to react, first to the bytes while the sender is connected, then to the
    // closing.
    QTest::qWait(100);
    socket.disconnectFromServer();
    QTest::qWait(50);
    QCOMPARE(activations.count(), 0);
    QCOMPARE(toggles.count(), 0);
}

void SingleInstanceTest::socketPathIsPerUserAndDisplay()
{
    qputenv("DISPLAY", ":41");
    const QString a = SingleInstance::defaultSocketPath();
    qputenv("DISPLAY", ":42.0");
    const QString b = SingleInstance::defaultSocketPath();
    QVERIFY(a != b);
    // The display number ends the file name: ":41" gives "_41.sock".
    QVERIFY(a.endsWith(QStringLiteral("_41.sock")));
}

void SingleInstanceTest::waylandDisplayIsNamedByItsSocketName()
{
    // A compositor runs its bindings with the bare name; a launcher may pass the full path.
    qputenv("DISPLAY", ":7");
    qputenv("WAYLAND_DISPLAY", "wayland-3");
    const QString bare = SingleInstance::defaultSocketPath();
    qputenv("WAYLAND_DISPLAY", "/run/user/1000/wayland-3");
    QCOMPARE(SingleInstance::defaultSocketPath(), bare);
    // DISPLAY is still ":7" here, so this ending also shows that a Wayland display takes
    // precedence in the name.
    QVERIFY(bare.endsWith(QStringLiteral("-wayland-3.sock")));
    // Guards against the equality above holding only because the variable is ignored: another
    // display must give another path.
    qputenv("WAYLAND_DISPLAY", "wayland-4");
    QVERIFY(SingleInstance::defaultSocketPath() != bare);
    // Puts back the state initTestCase set up, where the name follows DISPLAY.
    qunsetenv("WAYLAND_DISPLAY");
}

// A core application has the event loop that local sockets need and connects to no display, so the
// tests may overwrite DISPLAY freely.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

// One instance per session: the first claims and listens, a later start is forwarded and the
// first one hears it; a socket left by a crashed instance does not block; stray messages are
// ignored. The folder, lock and socket are ours alone: another local user (a real one, created
// for the test when it runs as root) can neither stand in for the running instance nor talk
// to it, and an unfit folder is refused with the reason.

#include "foreign_user.h"
#include "single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallybird;
using tallybird::test::ForeignUser;

namespace {

// A process of the foreign user (tests/shell/foreign_instance.py), stopped by its PID at the end.
// `reachAnything`: it may enter folders of ours (CAP_DAC_OVERRIDE), as if it had got hold of
// our socket or lock some other way; the user's uid stays its own.
struct ForeignProcess
{
    QProcess process;

    ~ForeignProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    bool start(const ForeignUser &user, const QString &script, const QString &workDir,
               const QStringList &args, bool reachAnything)
    {
        QStringList command{QStringLiteral("--reuid=") + user.name, QStringLiteral("--regid=") + user.name,
                            QStringLiteral("--clear-groups")};
        if (reachAnything)
            command << QStringLiteral("--inh-caps=+dac_override") << QStringLiteral("--ambient-caps=+dac_override");
        command << QStringLiteral("/usr/bin/python3") << script << args;
        process.setWorkingDirectory(workDir);
        process.start(QStringLiteral("setpriv"), command);
        return process.waitForStarted(5000);
    }

    // Waits for its "ready" (or whatever else it printed first, once it ended).
    bool waitReady()
    {
        QByteArray out;
        for (int i = 0; i < 100 && !out.contains("ready\n"); ++i) {
            if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning)
                break;
            out += process.readAllStandardOutput();
        }
        m_seen += out;
        return out.contains("ready\n");
    }

    // Ends it and answers the connections it saw ("got <hex>" lines).
    QByteArray stopAndReport()
    {
        process.kill();
        process.waitForFinished(5000);
        m_seen += process.readAllStandardOutput();
        QByteArray got;
        for (const QByteArray &line : m_seen.split('\n'))
            if (line.startsWith("got"))
                got += line + '\n';
        return got;
    }

    QByteArray errors() { return process.readAllStandardError(); }

private:
    QByteArray m_seen;
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        qunsetenv("WAYLAND_DISPLAY"); // the socket name follows DISPLAY below
        m_shared = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tallybird-shared-XXXXXX"));
        QVERIFY(m_shared->isValid());
        QVERIFY(::chmod(QFile::encodeName(m_shared->path()).constData(), 01777) == 0);
        m_foreignUser = std::make_unique<ForeignUser>();
    }
    void cleanupTestCase() { m_foreignUser.reset(); }
    void laterStartIsForwarded();
    void toggleIsForwardedAsToggle();
    void messageInPiecesIsHeard();
    void staleFilesDoNotBlock();
    void lockIsNeverTakenThroughALink();
    void linkInPlaceOfTheSocketIsRefused_data();
    void linkInPlaceOfTheSocketIsRefused();
    void strayMessagesAreIgnored_data();
    void strayMessagesAreIgnored();
    void socketPathIsPerUserAndDisplay();
    void waylandDisplayIsNamedByItsSocketName();
    void folderIsTheRuntimeFolderOnlyWhenPrivate_data();
    void folderIsTheRuntimeFolderOnlyWhenPrivate();
    void missingFolderIsCreatedOwnerOnly();
    void unfitFolderIsRefused_data();
    void unfitFolderIsRefused();
    void anotherUsersFolderInTheTempFolderIsRefused();
    void anotherUsersFilesInOurFolderAreRefused_data();
    void anotherUsersFilesInOurFolderAreRefused();
    void requestsFromAnotherUserAreIgnored();
    void undecidedConnectionsAreBounded();

private:
    // The foreign helper, copied where the foreign user can read it.
    QString foreignScript();
    // A private folder of ours in m_dir.
    QString ownFolder(const QString &name);

    QTemporaryDir m_dir;
    std::unique_ptr<ForeignUser> m_foreignUser;
    std::unique_ptr<QTemporaryDir> m_shared; // world-writable and sticky, like /tmp
};

QString SingleInstanceTest::foreignScript()
{
    const QString copy = m_shared->filePath(QStringLiteral("foreign_instance.py"));
    if (!QFile::exists(copy)) {
        QFile::copy(QStringLiteral(FOREIGN_INSTANCE_SCRIPT), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return copy;
}

QString SingleInstanceTest::ownFolder(const QString &name)
{
    const QString path = m_dir.filePath(name);
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return path;
}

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

// A link where the socket goes is neither connected through (a later start) nor replaced by
// our socket (the first start).
void SingleInstanceTest::linkInPlaceOfTheSocketIsRefused_data()
{
    QTest::addColumn<bool>("lockHeld");
    QTest::newRow("the lock is free") << false;
    QTest::newRow("an instance holds the lock") << true;
}

void SingleInstanceTest::linkInPlaceOfTheSocketIsRefused()
{
    QFETCH(bool, lockHeld);
    const QString folder = ownFolder(lockHeld ? QStringLiteral("socket-link-held") : QStringLiteral("socket-link-free"));
    const QString elsewhere = ownFolder(QStringLiteral("elsewhere-%1").arg(lockHeld)) + QStringLiteral("/real.sock");
    // Someone listens where the link points, and would hear a request sent through it.
    SingleInstance listener(elsewhere);
    QCOMPARE(listener.claim(), SingleInstance::Result::primary);
    QSignalSpy heard(&listener, &SingleInstance::activationRequested);

    const QString path = folder + QStringLiteral("/instance-x.sock");
    QFile lockFile(path + QStringLiteral(".lock"));
    int held = -1;
    if (lockHeld) {
        QVERIFY(lockFile.open(QIODevice::ReadWrite));
        held = lockFile.handle();
        QVERIFY(::flock(held, LOCK_EX | LOCK_NB) == 0);
    }
    QVERIFY(QFile::link(elsewhere, path));

    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::refused);
    QVERIFY2(instance.errorString().contains(QStringLiteral("symbolic link")), qPrintable(instance.errorString()));
    QVERIFY(QFileInfo(path).isSymLink()); // left as it was
    QTest::qWait(100);
    QCOMPARE(heard.count(), 0);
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
    QVERIFY(bare.endsWith(QStringLiteral("-wayland-3.sock")));
    QCOMPARE(QFileInfo(bare).path(), SingleInstance::defaultFolder());
    qputenv("WAYLAND_DISPLAY", "wayland-4");
    QVERIFY(SingleInstance::defaultSocketPath() != bare);
    qunsetenv("WAYLAND_DISPLAY");
}

// $XDG_RUNTIME_DIR/tallybird when the runtime folder is ours and owner-only; the per-user
// folder in the temp folder otherwise.
void SingleInstanceTest::folderIsTheRuntimeFolderOnlyWhenPrivate_data()
{
    QTest::addColumn<int>("mode"); // of the runtime folder; -1: XDG_RUNTIME_DIR unset
    QTest::addColumn<bool>("runtimeUsed");
    QTest::newRow("owner-only") << 0700 << true;
    QTest::newRow("open to the group") << 0750 << false;
    QTest::newRow("world-writable") << 0777 << false;
    QTest::newRow("unset") << -1 << false;
}

void SingleInstanceTest::folderIsTheRuntimeFolderOnlyWhenPrivate()
{
    QFETCH(int, mode);
    QFETCH(bool, runtimeUsed);
    const QString runtime = ownFolder(QStringLiteral("runtime-%1").arg(QTest::currentDataTag()).replace(u' ', u'_'));
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), mode < 0 ? 0700 : mode) == 0);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    if (mode < 0)
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString folder = SingleInstance::defaultFolder();
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(folder, runtimeUsed ? runtime + QStringLiteral("/tallybird")
                                 : QDir::tempPath() + QStringLiteral("/tallybird-%1").arg(::geteuid()));
}

void SingleInstanceTest::missingFolderIsCreatedOwnerOnly()
{
    const QString folder = m_dir.filePath(QStringLiteral("new-folder"));
    SingleInstance instance(folder + QStringLiteral("/instance-x.sock"));
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    struct stat st = {};
    QVERIFY(::lstat(QFile::encodeName(folder).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
}

void SingleInstanceTest::unfitFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // a word the message must contain
    QTest::newRow("a link to a folder of ours") << QStringLiteral("link") << QStringLiteral("link");
    QTest::newRow("open to others") << QStringLiteral("open") << QStringLiteral("0755");
    QTest::newRow("a file") << QStringLiteral("file") << QStringLiteral("not a folder");
    QTest::newRow("another user's") << QStringLiteral("foreign") << QStringLiteral("another user");
}

void SingleInstanceTest::unfitFolderIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString folder = m_dir.filePath(QStringLiteral("unfit-") + kind);
    const QByteArray native = QFile::encodeName(folder);
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(ownFolder(QStringLiteral("link-target")), folder));
    } else if (kind == QLatin1String("open")) {
        ownFolder(QStringLiteral("unfit-open"));
        QVERIFY(::chmod(native.constData(), 0755) == 0);
    } else if (kind == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        ownFolder(QStringLiteral("unfit-foreign"));
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0); // nobody
    }

    SingleInstance instance(folder + QStringLiteral("/instance-x.sock"));
    QCOMPARE(instance.claim(), SingleInstance::Result::refused);
    QVERIFY2(instance.errorString().contains(folder) && instance.errorString().contains(reason),
             qPrintable(instance.errorString()));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/instance-x.sock")));
}

// What another user of the machine can do without a runtime folder: take the names in the
// shared temp folder first (the folder we would use, the runtime folder Qt would make, the
// lock and socket), hold the lock and listen. Our start neither reports to them nor ends in
// silence: it is refused and says why.
void SingleInstanceTest::anotherUsersFolderInTheTempFolderIsRefused()
{
    if (!m_foreignUser->skipReason.isEmpty())
        QSKIP(qPrintable(m_foreignUser->skipReason));
    const QString shared = m_shared->path();
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared));
    qputenv("DISPLAY", ":43");
    const QString ours = QStringLiteral("%1/tallybird-%2").arg(shared).arg(::geteuid());
    const QString flat = QStringLiteral("%1/tallybird-%2-_43.sock").arg(shared).arg(::geteuid());
    const QString qtRuntime = shared + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);

    ForeignProcess foreign;
    QVERIFY(foreign.start(*m_foreignUser, foreignScript(), shared,
                          {QStringLiteral("hold"), QStringLiteral("--mkdir"), qtRuntime,
                           QStringLiteral("--mkdir"), ours,
                           QStringLiteral("--lock"), ours + QStringLiteral("/instance-_43.sock.lock"),
                           QStringLiteral("--listen"), ours + QStringLiteral("/instance-_43.sock"),
                           QStringLiteral("--lock"), flat + QStringLiteral(".lock"),
                           QStringLiteral("--listen"), flat},
                          false));
    QVERIFY2(foreign.waitReady(), foreign.errors().constData());

    SingleInstance instance;
    const SingleInstance::Result result = instance.claim();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemp);
    QCOMPARE(result, SingleInstance::Result::refused);
    QVERIFY2(instance.errorString().contains(ours) && instance.errorString().contains(QStringLiteral("another user")),
             qPrintable(instance.errorString()));
    QCOMPARE(foreign.stopAndReport(), QByteArray());
}

// Files of another user inside a folder of ours, put there by a process that can reach it:
// the lock file is theirs, or ours but held by them, or the socket file is theirs. None is
// taken for our instance, and nothing is sent to them.
void SingleInstanceTest::anotherUsersFilesInOurFolderAreRefused_data()
{
    QTest::addColumn<QStringList>("files"); // foreign_instance.py hold flags; %1: the socket path
    QTest::addColumn<bool>("ourLockFile");  // the lock file exists, ours, before they start
    QTest::newRow("their lock, held, and they listen")
        << QStringList{QStringLiteral("--lock"), QStringLiteral("%1.lock"), QStringLiteral("--listen"), QStringLiteral("%1")}
        << false;
    QTest::newRow("our lock file held by them, and they listen")
        << QStringList{QStringLiteral("--lock"), QStringLiteral("%1.lock"), QStringLiteral("--listen"), QStringLiteral("%1")}
        << true;
    QTest::newRow("their socket file, nobody holds the lock")
        << QStringList{QStringLiteral("--socket-file"), QStringLiteral("%1")} << false;
}

void SingleInstanceTest::anotherUsersFilesInOurFolderAreRefused()
{
    QFETCH(QStringList, files);
    QFETCH(bool, ourLockFile);
    if (!m_foreignUser->skipReason.isEmpty())
        QSKIP(qPrintable(m_foreignUser->skipReason));
    if (!m_foreignUser->noCapabilityReason.isEmpty())
        QSKIP(qPrintable(m_foreignUser->noCapabilityReason));
    const QString folder = ownFolder(QStringLiteral("ours-%1").arg(QTest::currentDataTag()).replace(u' ', u'_').replace(u',', u'_'));
    const QString path = folder + QStringLiteral("/instance-x.sock");
    if (ourLockFile) {
        QFile lock(path + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }
    QStringList args{QStringLiteral("hold")};
    for (const QString &f : files)
        args << QString(f).replace(QStringLiteral("%1"), path);

    ForeignProcess foreign;
    QVERIFY(foreign.start(*m_foreignUser, foreignScript(), m_shared->path(), args, true));
    QVERIFY2(foreign.waitReady(), foreign.errors().constData());

    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::refused);
    QVERIFY2(instance.errorString().contains(QStringLiteral("another user")), qPrintable(instance.errorString()));
    QCOMPARE(foreign.stopAndReport(), QByteArray());
}

// A connection from another user's process is closed unheard: the show and toggle messages,
// and a command frame, which never reaches the command handler.
void SingleInstanceTest::requestsFromAnotherUserAreIgnored()
{
    if (!m_foreignUser->skipReason.isEmpty())
        QSKIP(qPrintable(m_foreignUser->skipReason));
    if (!m_foreignUser->noCapabilityReason.isEmpty())
        QSKIP(qPrintable(m_foreignUser->noCapabilityReason));
    const QString path = ownFolder(QStringLiteral("listening")) + QStringLiteral("/instance-x.sock");
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QSignalSpy toggles(&instance, &SingleInstance::toggleRequested);
    int commands = 0;
    instance.setCommandHandler([&commands](QLocalSocket *socket) {
        ++commands;
        socket->abort();
    });
    // A command frame's header and a small payload (the command line's list request).
    const QByteArray frame = QByteArray(SingleInstance::kCommandMagic) + QByteArray::fromHex("0101050000000114000000");

    for (const QByteArray &message : {QByteArray("show\n"), QByteArray("toggle\n"), frame}) {
        ForeignProcess foreign;
        QVERIFY(foreign.start(*m_foreignUser, foreignScript(), m_shared->path(),
                              {QStringLiteral("sendhex"), path, QString::fromLatin1(message.toHex())}, true));
        // It ends once we close the connection; the event loop must turn for that.
        QTRY_VERIFY_WITH_TIMEOUT(foreign.process.state() == QProcess::NotRunning, 10000);
        const QByteArray out = foreign.process.readAllStandardOutput();
        QVERIFY2(out == "closed \n" || out.startsWith("refused"), out.constData());
    }
    QCOMPARE(commands, 0);
    // Our own start and our own frame are still heard, so the silence above is the check's doing.
    QCOMPARE(SingleInstance(path).claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(activations.count(), 1);
    QCOMPARE(toggles.count(), 0);
    QLocalSocket own;
    own.connectToServer(path);
    QVERIFY(own.waitForConnected(1000));
    own.write(frame);
    QVERIFY(own.waitForBytesWritten(1000));
    QTRY_COMPARE(commands, 1);
}

// A connection that never says what it is does not hold a place for ever, and connections
// that have not said it yet are limited: one over the limit is closed at once.
void SingleInstanceTest::undecidedConnectionsAreBounded()
{
    const QString path = m_dir.filePath(QStringLiteral("u.sock"));
    SingleInstance instance(path);
    QCOMPARE(instance.claim(), SingleInstance::Result::primary);
    std::vector<std::unique_ptr<QLocalSocket>> quiet;
    for (int i = 0; i < SingleInstance::kMaxUndecidedConnections; ++i) {
        quiet.push_back(std::make_unique<QLocalSocket>());
        quiet.back()->connectToServer(path);
        QVERIFY(quiet.back()->waitForConnected(1000));
        quiet.back()->write("sh"); // a prefix of "show\n": it may still become one
    }
    QTest::qWait(200);
    QLocalSocket surplus;
    surplus.connectToServer(path);
    QVERIFY(surplus.waitForConnected(1000));
    QTRY_COMPARE(surplus.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(quiet.front()->state(), QLocalSocket::ConnectedState);
    // After the deadline the quiet ones are gone too, and a later start is heard again.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(quiet.begin(), quiet.end(),
                                         [](const auto &s) { return s->state() == QLocalSocket::UnconnectedState; }),
                             int(std::chrono::milliseconds(SingleInstance::kFirstBytesDeadline).count()) + 3000);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    QCOMPARE(SingleInstance(path).claim(), SingleInstance::Result::forwarded);
    QTRY_COMPARE(activations.count(), 1);
}

// A core application has the event loop that local sockets need and connects to no display, so the
// tests may overwrite DISPLAY freely.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

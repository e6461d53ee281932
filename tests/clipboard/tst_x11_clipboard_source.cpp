// Which application owns the CLIPBOARD, told from real windows of real processes: our own
// owner program names itself the ways applications do (WM_CLASS on the owner window or on a
// window its hints point to, _NET_WM_PID, WM_CLIENT_MACHINE), and xclip and a Qt program own
// the clipboard with helper windows that name nothing. On the test display the X server also
// says which process made a window; a private Xvfb without the X-Resource extension shows
// what the window hints alone give.

#include "test_env.h"
#include "x11_clipboard_source.h"
#include "x11_owner.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <unistd.h>

#include <climits>
#include <memory>

using namespace tallybird;
using namespace tallybird::platform;

namespace {

// clipboard_owner --named on `display`; ended by PID when it goes out of scope.
class NamedOwner
{
public:
    NamedOwner(const QString &display, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(CLIPBOARD_OWNER_PATH),
                        QStringList{QStringLiteral("--named")} + args + QStringList{"named text"});
        if (!m_process.waitForStarted(5000))
            return;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(5000))
                return;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("ready "))
            m_window = line.mid(6).toUInt();
    }
    ~NamedOwner() { end(); }
    void end()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    std::uint32_t window() const { return m_window; }

private:
    QProcess m_process;
    std::uint32_t m_window = 0;
};

// An Xvfb of this test's own, without the X-Resource extension: the server names no process,
// so only the windows' hints count. Stopped by PID when it goes out of scope.
class BareXvfb
{
public:
    BareXvfb()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-nolisten", "tcp", "-extension", "X-Resource",
                         "-screen", "0", "640x480x24"});
        if (!m_process.waitForStarted(5000))
            return;
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return;
        bool ok = false;
        const int number = m_process.readLine().trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(number);
    }
    ~BareXvfb()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

QString ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return QString::fromLocal8Bit(name);
}

} // namespace

class TestX11ClipboardSource : public QObject
{
    Q_OBJECT

    std::unique_ptr<BareXvfb> bareServer; // started by the first case that needs it

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test display");
    }

    // The owner's own hints, or those of the window its hints point to; the process behind it
    // is the server's word, whatever pid the window claims.
    void namedOwners_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("name");
        const QString owner = QStringLiteral("clipboard_owner");
        QTest::newRow("class on the owner")
            << QStringList{"--wm-class=keepassxc,KeePassXC"} << "KeePassXC" << "keepassxc" << "KeePassXC";
        QTest::newRow("instance only")
            << QStringList{"--wm-class=scratchpad,"} << "" << "scratchpad" << "scratchpad";
        QTest::newRow("class on the client leader")
            << QStringList{"--via=leader", "--wm-class=gimp,Gimp"} << "Gimp" << "gimp" << "Gimp";
        QTest::newRow("class on the transient-for window")
            << QStringList{"--via=transient", "--wm-class=dialog,Inkscape"} << "Inkscape" << "dialog"
            << "Inkscape";
        QTest::newRow("class on the window group")
            << QStringList{"--via=group", "--wm-class=main,Thunderbird"} << "Thunderbird" << "main"
            << "Thunderbird";
        QTest::newRow("no hints: the executable")
            << QStringList{} << "" << "" << owner;
        QTest::newRow("a claimed pid does not outweigh the server's")
            << QStringList{QStringLiteral("--net-wm-pid=%1").arg(QCoreApplication::applicationPid())}
            << "" << "" << owner;
    }
    void namedOwners()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, windowClass);
        QFETCH(QString, instance);
        QFETCH(QString, name);
        NamedOwner owner(QString(), args);
        QVERIFY(owner.window() != 0);
        X11ClipboardSource sources;
        for (const std::uint32_t asked : {owner.window(), 0u}) { // named, and the owner now
            const OwnerApplication app = sources.applicationOf(asked);
            QCOMPARE(app.windowClass, windowClass);
            QCOMPARE(app.windowInstance, instance);
            QCOMPARE(app.executable, QStringLiteral("clipboard_owner"));
            QCOMPARE(app.name(), name);
            QVERIFY(app.names().contains(QStringLiteral("clipboard_owner")));
        }
    }

    // Toolkits' helper windows name nothing: xclip's carries no property at all, Qt's only a
    // title. The executable still tells them apart.
    void helperWindowsOfRealPrograms()
    {
        X11ClipboardSource sources;
        {
            auto xclip = test::ForeignOwner::xclip("UTF8_STRING", "from xclip");
            QVERIFY(xclip);
            QTRY_COMPARE_WITH_TIMEOUT(sources.applicationOf(0).name(), QStringLiteral("xclip"), 5000);
            QVERIFY(sources.applicationOf(0).windowClass.isEmpty());
        }
        auto qt = test::ForeignOwner::qtOwner(QStringLiteral(CLIPBOARD_OWNER_PATH),
                                              {"text/plain=from a Qt program"});
        QVERIFY(qt);
        QTRY_COMPARE_WITH_TIMEOUT(sources.applicationOf(0).name(), QStringLiteral("clipboard_owner"),
                                  5000);
    }

    // A window that is gone names nobody, and a later lookup on the same connection still works.
    void ownerThatIsGone()
    {
        X11ClipboardSource sources;
        NamedOwner owner(QString(), {"--wm-class=short,Lived"});
        const std::uint32_t window = owner.window();
        QVERIFY(window != 0);
        QCOMPARE(sources.applicationOf(window).name(), QStringLiteral("Lived"));
        owner.end();
        QTRY_VERIFY_WITH_TIMEOUT(!sources.applicationOf(window).isKnown(), 5000);
        QVERIFY(sources.applicationOf(window).names().isEmpty());

        NamedOwner next(QString(), {"--wm-class=next,Next"});
        QCOMPARE(sources.applicationOf(next.window()).name(), QStringLiteral("Next"));
    }

    // Without the server's word: the pid a window claims counts when it runs on this host (or
    // does not say where), the leader's pid when the owner has none, and a window without
    // hints stays unknown.
    void hintsAloneWithoutXResource_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("executable");
        const QString self = QString::number(QCoreApplication::applicationPid());
        QTest::newRow("no hints: unknown") << QStringList{} << QString();
        QTest::newRow("its own pid") << QStringList{"--net-wm-pid"} << QStringLiteral("clipboard_owner");
        QTest::newRow("a pid it names") << QStringList{"--net-wm-pid=" + self} << ownName();
        QTest::newRow("a pid, no machine named")
            << QStringList{"--net-wm-pid=" + self, "--machine="} << ownName();
        QTest::newRow("this host in other letters")
            << QStringList{"--net-wm-pid=" + self, "--machine=" + hostName().toUpper()}
            << ownName();
        QTest::newRow("a pid of another host")
            << QStringList{"--net-wm-pid=" + self, "--machine=far-away.invalid"} << QString();
        QTest::newRow("the leader's pid")
            << QStringList{"--via=leader", "--net-wm-pid=" + self} << ownName();
    }
    void hintsAloneWithoutXResource()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, executable);
        if (!bareServer)
            bareServer = std::make_unique<BareXvfb>();
        const QString display = bareServer->display();
        QVERIFY2(!display.isEmpty(), "Xvfb did not start");
        NamedOwner owner(display, args);
        QVERIFY(owner.window() != 0);
        X11ClipboardSource sources(display.toUtf8());
        const OwnerApplication app = sources.applicationOf(owner.window());
        QCOMPARE(app.executable, executable);
        QCOMPARE(app.name(), executable);
    }

    void executableOfProcess()
    {
        QCOMPARE(X11ClipboardSource::executableOfProcess(std::uint32_t(QCoreApplication::applicationPid())),
                 ownName());
        QProcess done;
        done.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
        QVERIFY(done.waitForStarted(5000));
        const auto pid = std::uint32_t(done.processId());
        QCOMPARE(X11ClipboardSource::executableOfProcess(pid), QStringLiteral("sleep"));
        QVERIFY(done.waitForFinished(5000));
        QVERIFY(X11ClipboardSource::executableOfProcess(pid).isEmpty());
        QVERIFY(X11ClipboardSource::executableOfProcess(0).isEmpty());
    }

    void cleanupTestCase() { bareServer.reset(); }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestX11ClipboardSource test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_x11_clipboard_source.moc"

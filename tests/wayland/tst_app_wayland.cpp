// The real executable on headless sway, as a user starts it there: it picks the Wayland
// backends and says so once, its window appears as a Wayland toplevel, and
// `tallybird --toggle` from a second process (what a sway binding runs) hides and shows it.
// A second start brings the window to the front with the keyboard focus, also when it is
// shown already behind another app. The compositor's own window tree (swaymsg) is the witness.

#include "test_env.h"
#include "wayland_session.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// How many mapped toplevels with this app id the compositor has.
int toplevels(const QJsonObject &node, const QString &appId)
{
    int n = node.value("app_id").toString() == appId ? 1 : 0;
    for (const char *key : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray())
            n += toplevels(child.toObject(), appId);
    return n;
}

// The app id of the focused window ("" when none).
QString focusedAppId(const QJsonObject &node)
{
    if (node.value("focused").toBool())
        return node.value("app_id").toString();
    for (const char *key : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray())
            if (QString id = focusedAppId(child.toObject()); !id.isEmpty())
                return id;
    return {};
}

QByteArray swaymsg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), qEnvironmentVariable("TALLYBIRD_TEST_SWAYSOCK")} + args);
    if (!p.waitForFinished(5000))
        return {};
    return p.readAllStandardOutput();
}

QJsonObject swayTree()
{
    return QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")})).object();
}

int tallybirdWindows()
{
    const QJsonObject tree = swayTree();
    return tree.isEmpty() ? -1 : toplevels(tree, QStringLiteral("tallybird"));
}

bool waitForFocus(const QString &appId)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (focusedAppId(swayTree()) == appId)
            return true;
        QTest::qWait(100);
    }
    return false;
}

struct AppProcess
{
    QProcess process;
    ~AppProcess()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
};

bool waitForWindows(const AppProcess &app, int count)
{
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && app.process.state() == QProcess::Running) {
        if (tallybirdWindows() == count)
            return true;
        QTest::qWait(100);
    }
    return false;
}

} // namespace

class AppWaylandTest : public QObject
{
    Q_OBJECT

    QProcessEnvironment m_env;

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        TALLYBIRD_USE_TEST_COMPOSITOR();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("TALLYBIRD_CORE_DIR"), QStringLiteral(TALLYBIRD_TEST_CORE_DIR));
        m_env.insert(QStringLiteral("TALLYBIRD_NO_DIALOGS"), QStringLiteral("1"));
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the app picks it
        m_env.remove(QStringLiteral("DISPLAY"));         // no X server: Wayland alone
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    void startsOnWaylandAndToggles();
    void secondStartBringsTheWindowToTheFront();

private:
    // Runs `tallybird args` as a later start; true when it handed over and ended with 0.
    bool laterStart(const QStringList &args = {})
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral(TALLYBIRD_APP_PATH), args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
};

void AppWaylandTest::startsOnWaylandAndToggles()
{
    AppProcess app;
    app.process.setProcessEnvironment(m_env);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));
    QVERIFY2(waitForWindows(app, 1), "the app's window did not appear on sway");

    const auto toggle = [this] {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral(TALLYBIRD_APP_PATH), {QStringLiteral("--toggle")});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QVERIFY(toggle());
    QVERIFY2(waitForWindows(app, 0), "--toggle did not hide the window");
    QVERIFY(toggle());
    QVERIFY2(waitForWindows(app, 1), "--toggle did not show the window again");

    app.process.terminate();
    app.process.waitForFinished(5000);
    const QString errors = QString::fromUtf8(app.process.readAllStandardError());
    QCOMPARE(errors.count(QStringLiteral("Tallybird: desktop backend ")), 1);
    QVERIFY2(errors.contains(QStringLiteral("Tallybird: desktop backend wayland (the compositor offers data-control)")),
             qPrintable(errors));
}

// Hidden, the app shows nothing until a second start; that start maps the window with the
// focus. (It is hidden by --toggle rather than started with --hidden: without a tray, as on
// this compositor, a start with --hidden shows the window so that the app stays reachable.)
// Then another app takes the focus while our window stays shown: the next start must hand
// the focus back to our window (sway ignores a mapped window's own request without an
// activation token), so that the key typed next reaches it and not the other app.
void AppWaylandTest::secondStartBringsTheWindowToTheFront()
{
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QProcessEnvironment saved = m_env;
    const auto restore = qScopeGuard([this, saved] { m_env = saved; });
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()); // to know where the socket is
    const QString socket = runtime.filePath(QStringLiteral("tallybird/instance-") +
                                            QFileInfo(tallybird::test::testCompositor()).fileName() +
                                            QStringLiteral(".sock"));

    AppProcess app;
    app.process.setProcessEnvironment(m_env);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH));
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 15000);
    QVERIFY2(waitForWindows(app, 1), "the window did not show at start");
    QVERIFY(laterStart({QStringLiteral("--toggle")}));
    QVERIFY2(waitForWindows(app, 0), "--toggle did not hide the window");

    AppProcess other;
    other.process.start(QStringLiteral(WAYLAND_PASTE_TARGET_PATH), {QStringLiteral("other-app")});
    QVERIFY2(other.process.waitForStarted(5000), qPrintable(other.process.errorString()));
    QVERIFY2(waitForFocus(QStringLiteral("other-app")), "the other app did not take the focus");

    QVERIFY(laterStart());
    QVERIFY2(waitForWindows(app, 1), "a second start did not show the hidden window");
    QVERIFY2(waitForFocus(QStringLiteral("tallybird")), "the window shown did not get the focus");

    // Our window stays shown; the other app gets the focus back.
    swaymsg({QStringLiteral("[app_id=\"other-app\"]"), QStringLiteral("focus")});
    QVERIFY2(waitForFocus(QStringLiteral("other-app")), "the other app did not take the focus back");
    QCOMPARE(tallybirdWindows(), 1);

    QVERIFY(laterStart());
    QVERIFY2(waitForFocus(QStringLiteral("tallybird")),
             "a second start left the focus with the other app while our window was shown");
    QCOMPARE(tallybirdWindows(), 1);

    // The next key goes to our window, not to the other app.
    other.process.readAllStandardOutput();
    QProcess wtype;
    wtype.start(QStringLiteral("wtype"), {QStringLiteral("x")});
    QVERIFY(wtype.waitForFinished(10000) && wtype.exitCode() == 0);
    QTest::qWait(500);
    QVERIFY2(!other.process.readAllStandardOutput().contains("text x"), "the key reached the other app");
    QCOMPARE(focusedAppId(swayTree()), QStringLiteral("tallybird"));
}

QTEST_GUILESS_MAIN(AppWaylandTest)
#include "tst_app_wayland.moc"

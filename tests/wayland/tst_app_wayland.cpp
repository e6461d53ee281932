// The real executable on headless sway, as a user starts it there: it picks the Wayland
// backends and says so once, its window appears as a Wayland toplevel, and
// `tallybird --toggle` from a second process (what a sway binding runs) hides and shows it.
// The compositor's own window tree (swaymsg) is the witness.

#include "test_env.h"
#include "wayland_session.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

int tallybirdWindows()
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {QStringLiteral("-s"), qEnvironmentVariable("TALLYBIRD_TEST_SWAYSOCK"),
                                              QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r")});
    if (!swaymsg.waitForFinished(5000))
        return -1;
    return toplevels(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object(),
                     QStringLiteral("tallybird"));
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

QTEST_GUILESS_MAIN(AppWaylandTest)
#include "tst_app_wayland.moc"

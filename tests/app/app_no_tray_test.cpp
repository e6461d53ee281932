// The built tallybird executable on an X session without a tray host (run_without_tray.sh):
// a start at login shows the window instead of waiting invisibly, the window says why, and
// a tray host that starts later takes the app back to the tray. Saves screenshots of the
// window with its notices (build/screenshots/no-tray-*.png).

#include "app_process.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tallybird::test;

namespace {

bool trayHostShown()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--class"), QStringLiteral("trayer")});
    return xdotool.waitForFinished(5000) && !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// A tray host on the test's display, stopped by PID when the test leaves.
struct TrayHost
{
    QProcess process;
    bool start()
    {
        process.start(QStringLiteral("trayer"),
                      {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                       QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                       QStringLiteral("true"), QStringLiteral("--expand"), QStringLiteral("true")});
        return process.waitForStarted(5000) && waitFor(trayHostShown, 15000);
    }
    ~TrayHost()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
        waitFor([] { return !trayHostShown(); }, 5000);
    }
};

} // namespace

class AppNoTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startWithoutTray_data();
    void startWithoutTray();
};

void AppNoTrayTest::initTestCase()
{
    isolateEnvironment();
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the display of run_without_tray.sh");
    for (const char *tool : {"xdotool", "trayer", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    QVERIFY2(!trayHostShown(), "this session must start without a tray host");
}

void AppNoTrayTest::startWithoutTray_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QString>("scheme");
    // Launch at login: meant to wait in the tray, so it goes there once there is one.
    QTest::newRow("--hidden, light") << true << QStringLiteral("light");
    // Started by hand: the window stays when the tray comes.
    QTest::newRow("shown, dark") << false << QStringLiteral("dark");
}

void AppNoTrayTest::startWithoutTray()
{
    QFETCH(bool, hidden);
    QFETCH(QString, scheme);
    // A history file the core cannot read: the window tells that too.
    QTemporaryDir dataDir;
    QVERIFY(dataDir.isValid());
    {
        QFile db(dataDir.filePath(QStringLiteral("tallybird.db")));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write(QByteArray(5000, 'x'));
    }
    QProcessEnvironment env = appEnvironment(QStringLiteral(TALLYBIRD_TEST_CORE_DIR));
    env.insert(QStringLiteral("TALLYBIRD_DATA_DIR"), dataDir.path());
    env.insert(QStringLiteral("TALLYBIRD_THEME"), scheme);

    AppProcess app;
    app.process.setProcessEnvironment(env);
    app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH),
                      hidden ? QStringList{QStringLiteral("--hidden")} : QStringList());
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));
    QVERIFY2(waitForWindowCount(app, 1, 20000), "without a tray the window must show");
    QCOMPARE(QDir(dataDir.path()).entryList({QStringLiteral("tallybird.db.corrupt-*")}).size(), 1);

    QTest::qWait(1000); // the notices are in and painted
    const QString shots = QStringLiteral(TALLYBIRD_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    const QString window = tallybirdWindows(app.process.processId()).value(0);
    QCOMPARE(QProcess::execute(QStringLiteral("import"),
                               {QStringLiteral("-window"), window,
                                shots + QStringLiteral("/no-tray-") + scheme + QStringLiteral(".png")}),
             0);

    TrayHost tray;
    QVERIFY2(tray.start(), "trayer did not come up");
    if (hidden) {
        QVERIFY2(waitForWindowCount(app, 0, 15000), "the tray came, the window did not go there");
    } else {
        // Two checks of the tray's availability later, the window is still there.
        QTest::qWait(5000);
        QCOMPARE(tallybirdWindows(app.process.processId()).size(), 1);
    }
    QCOMPARE(app.process.state(), QProcess::Running);
}

QTEST_MAIN(AppNoTrayTest)
#include "app_no_tray_test.moc"

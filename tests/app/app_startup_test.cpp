// Starts the built tallybird executable as a separate process on the test display, with every
// per-user location in a temporary folder, and watches it from outside: through its window on
// the X server (xdotool) and its exit code.

#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The ids of the mapped windows titled exactly "Tallybird" that belong to `pid`.
QStringList tallybirdWindows(qint64 pid)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--all"), // both conditions, not either
                   QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                   QStringLiteral("--name"), QStringLiteral("^Tallybird$")});
    if (!xdotool.waitForFinished(5000))
        return {};
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Ends the app when a test leaves early, so no window outlives its test.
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

} // namespace

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void showsItsWindowAndStaysUp();
    void toggleFromSecondStartHidesAndShows();
    void missingCoreLibraryEndsStartWithError_data();
    void missingCoreLibraryEndsStartWithError();

private:
    QProcessEnvironment appEnvironment() const;
    QString m_root;
};

void AppStartupTest::initTestCase()
{
    m_root = tallybird::test::isolateEnvironment();
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "x11 tests need the test run's DISPLAY");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing (scripts/deps installs it)");
    QVERIFY2(QFileInfo(QStringLiteral(TALLYBIRD_APP_PATH)).isExecutable(), TALLYBIRD_APP_PATH);
}

// The test process's isolated locations, passed on to the app, plus the build tree's core.
QProcessEnvironment AppStartupTest::appEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLYBIRD_CORE_DIR"), QStringLiteral(TALLYBIRD_TEST_CORE_DIR));
    env.insert(QStringLiteral("TALLYBIRD_NO_DIALOGS"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

void AppStartupTest::showsItsWindowAndStaysUp()
{
    AppProcess app;
    app.process.setProcessEnvironment(appEnvironment());
    app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));

    QStringList windows;
    const QDeadlineTimer deadline(20000);
    while (windows.isEmpty() && !deadline.hasExpired() &&
           app.process.state() == QProcess::Running) {
        windows = tallybirdWindows(app.process.processId());
        if (windows.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY2(app.process.state() == QProcess::Running,
             qPrintable(QStringLiteral("the app exited with code %1 before mapping its window")
                            .arg(app.process.exitCode())));
    QCOMPARE(windows.size(), 1);

    // Still running with the same window a moment later: start-up did not fail after showing.
    QVERIFY(!app.process.waitForFinished(1500));
    QCOMPARE(tallybirdWindows(app.process.processId()), windows);

    // It used the folders it was given: the data folder, not the user's.
    const QString dataDir = qEnvironmentVariable("TALLYBIRD_DATA_DIR");
    QVERIFY2(!QDir(dataDir).isEmpty(), qPrintable(dataDir + " is empty"));
}

// Waits until the app's visible "Tallybird" windows number `count`; answers whether they did.
static bool waitForWindowCount(AppProcess &app, int count, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && app.process.state() == QProcess::Running) {
        if (tallybirdWindows(app.process.processId()).size() == count)
            return true;
        QTest::qWait(100);
    }
    return false;
}

// `tallybird --toggle` is what a desktop's key binding runs: it reaches the running instance,
// which hides its window when shown and shows it when hidden, and the second process leaves.
void AppStartupTest::toggleFromSecondStartHidesAndShows()
{
    AppProcess app;
    app.process.setProcessEnvironment(appEnvironment());
    app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));
    QVERIFY2(waitForWindowCount(app, 1, 20000), "the app did not show its window");

    const auto runToggle = [this] {
        QProcess toggle;
        toggle.setProcessEnvironment(appEnvironment());
        toggle.start(QStringLiteral(TALLYBIRD_APP_PATH), {QStringLiteral("--toggle")});
        return toggle.waitForFinished(10000) && toggle.exitStatus() == QProcess::NormalExit &&
               toggle.exitCode() == 0;
    };
    QVERIFY2(runToggle(), "the second start did not hand over and leave");
    QVERIFY2(waitForWindowCount(app, 0), "--toggle did not hide the shown window");
    QVERIFY2(runToggle(), "the second start did not hand over and leave");
    QVERIFY2(waitForWindowCount(app, 1), "--toggle did not show the hidden window");
    QCOMPARE(app.process.state(), QProcess::Running);
}

void AppStartupTest::missingCoreLibraryEndsStartWithError_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("noDialogs");
    // Unattended on the display: the variable suppresses the dialog.
    QTest::newRow("x11, TALLYBIRD_NO_DIALOGS=1") << QString() << true;
    // On the offscreen platform nobody could answer a dialog, so none is shown.
    QTest::newRow("offscreen") << QStringLiteral("offscreen") << false;
}

void AppStartupTest::missingCoreLibraryEndsStartWithError()
{
    QFETCH(QString, platform);
    QFETCH(bool, noDialogs);

    // No core in the named folder, none on the library path, none beside the executable.
    QTemporaryDir emptyCoreDir;
    QVERIFY(emptyCoreDir.isValid());
    QVERIFY(!QFileInfo::exists(QFileInfo(QStringLiteral(TALLYBIRD_APP_PATH))
                                   .dir()
                                   .filePath(QStringLiteral("libtallybird.so"))));

    QProcessEnvironment env = appEnvironment();
    env.insert(QStringLiteral("TALLYBIRD_CORE_DIR"), emptyCoreDir.path());
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QString());
    if (!noDialogs)
        env.remove(QStringLiteral("TALLYBIRD_NO_DIALOGS"));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    AppProcess app;
    app.process.setProcessEnvironment(env);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));

    QVERIFY2(app.process.waitForFinished(10000), "the app hung after failing to load its core");
    const QString errors = QString::fromUtf8(app.process.readAllStandardError());
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process.exitCode(), 1);
    QVERIFY2(errors.contains(QStringLiteral("Tallybird could not start its core library: ")),
             qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("libtallybird")), qPrintable(errors));
}

QTEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"

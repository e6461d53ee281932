// Starts the built tallybird executable as a separate process on the test display, with every
// per-user location in a temporary folder, and watches it from outside: through its window on
// the X server (xdotool) and its exit code.

#include "app_process.h"
#include "test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tallybird::test;

namespace {

// Holds the data folder's lock as another Tallybird process would (one on another display,
// which the single-instance guard does not see), with this process's id in the file.
struct HeldDataFolder
{
    int fd = -1;
    explicit HeldDataFolder(const QString &dir)
    {
        fd = ::open(QFile::encodeName(dir + QStringLiteral("/tallybird.lock")).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return;
        const QByteArray pid = QByteArray::number(qint64(::getpid()));
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) < 0)
            return;
        held = true;
    }
    ~HeldDataFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool held = false;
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
    void lockedDataFolderFailsInPlainWords_data();
    void lockedDataFolderFailsInPlainWords();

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

QProcessEnvironment AppStartupTest::appEnvironment() const
{
    return tallybird::test::appEnvironment(QStringLiteral(TALLYBIRD_TEST_CORE_DIR));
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

// A data folder that another process holds ends the start with the reason in plain words: no
// name of an internal failure class, no "Bad state:". With a dialog to answer, the window that
// showed before the core was up is gone, not left blank behind the dialog.
void AppStartupTest::lockedDataFolderFailsInPlainWords_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::newRow("unattended") << false;
    QTest::newRow("with the dialog") << true;
}

void AppStartupTest::lockedDataFolderFailsInPlainWords()
{
    QFETCH(bool, dialog);
    const QString dataDir = qEnvironmentVariable("TALLYBIRD_DATA_DIR");
    QVERIFY(QDir().mkpath(dataDir));
    const HeldDataFolder holder(dataDir);
    QVERIFY(holder.held);

    QProcessEnvironment env = appEnvironment();
    if (dialog)
        env.remove(QStringLiteral("TALLYBIRD_NO_DIALOGS"));
    AppProcess app;
    app.process.setProcessEnvironment(env);
    app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
    QVERIFY2(app.process.waitForStarted(5000), qPrintable(app.process.errorString()));

    if (dialog) {
        QStringList dialogs;
        const QDeadlineTimer deadline(20000);
        while (dialogs.isEmpty() && !deadline.hasExpired() &&
               app.process.state() == QProcess::Running) {
            dialogs = visibleWindows(app.process.processId(), QStringLiteral("^Start-up failed$"));
            if (dialogs.isEmpty())
                QTest::qWait(100);
        }
        QCOMPARE(dialogs.size(), 1);
        QTest::qWait(300); // anything still to map or unmap, settled
        QVERIFY2(tallybirdWindows(app.process.processId()).isEmpty(),
                 "the empty main window stayed up behind the failure");
        const QString shots = QStringLiteral(TALLYBIRD_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"),
                           shots + QStringLiteral("/startup-failed.png")});
        // The user answers the dialog; then the app ends.
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialogs.first(),
                           QStringLiteral("key"), QStringLiteral("Return")});
    }
    QVERIFY2(app.process.waitForFinished(10000), "the app did not end after its failed start");
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process.exitCode(), 1);
    const QString errors = QString::fromUtf8(app.process.readAllStandardError());
    const QString expected = QStringLiteral("Tallybird could not start: another Tallybird process (pid %1) "
                                            "is using the data folder %2")
                                 .arg(::getpid())
                                 .arg(dataDir);
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    for (const char *internal : {"CoreLibPanic", "CoreLibError", "Bad state", "Exception:"})
        QVERIFY2(!errors.contains(QLatin1String(internal)), qPrintable(errors));
}

QTEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"

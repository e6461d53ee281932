// Launch at login on Linux (the XDG autostart desktop entry) and the package information.

#include "auto_start_manager.h"
#include "core_lib_errors.h"
#include "test_env.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTest>

using namespace tallybird;

namespace {

// Tests launch at login against a real desktop entry file in an isolated configuration directory.
// initTestCase() redirects the environment first, and entryPath() reads XDG_CONFIG_HOME on every
// call, so it follows the redirection; init() then removes the entry so that no test inherits one.
// Some tests go through AutoStartManager and its awaited calls, others use LaunchAtLogin directly
// with a program path of their choice. Results are judged by the file itself, by isEnabled() and,
// where installed, by desktop-file-validate.
QString entryPath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/tallybird.desktop");
}

void writeEntry(const QString &body)
{
    // The autostart directory may not exist yet, and opening the file would not create it.
    QDir().mkpath(QFileInfo(entryPath()).absolutePath());
    QFile f(entryPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(body.toUtf8());
}

// desktop-file-validate's verdict on `path`, or a skip when the tool is missing.
void validate(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    QProcess p;
    p.start(tool, {path});
    // The exit code means something only once the process has ended; the 10-second limit keeps a
    // hanging tool from blocking the run.
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(p.exitCode() == 0, qPrintable(p.readAllStandardOutput() + p.readAllStandardError()));
}

} // namespace

class TestAutoStartManager : public QObject
{
    Q_OBJECT

    QString root;

private slots:
    void initTestCase() { root = tallybird::test::isolateEnvironment(); }
    // The result is ignored because a missing entry is the normal case.
    void init() { QFile::remove(entryPath()); }

    void packageInformationOfThisBuild()
    {
        const PackageInfo info = PackageInfo::current();
        QCOMPARE(info.appName, QStringLiteral("Tallybird"));
        QCOMPARE(info.packageName, QStringLiteral("app.tallybird.Tallybird"));
        QCOMPARE(info.version, QStringLiteral(EXPECTED_VERSION));
        QCOMPARE(info.buildNumber, QStringLiteral(EXPECTED_BUILD_NUMBER));
    }

    void usedBeforeInitFails()
    {
        AutoStartManager manager;
        // The error surfaces when the task is awaited, so the try block has to sit inside a
        // coroutine. It hands the text out instead of comparing it there, since QCOMPARE uses a
        // plain return, which a coroutine cannot contain. Without an exception the result is empty
        // and the comparison fails.
        auto attempt = [&]() -> QCoro::Task<QString> {
            try {
                co_await manager.isEnabled();
            } catch (const StateError &e) {
                co_return e.text();
            }
            co_return QString();
        };
        QCOMPARE(QCoro::waitFor(attempt()), QStringLiteral("Bad state: AutoStartManager used before init"));
    }

    void enableWritesAValidEntryAndDisableRemovesIt()
    {
        AutoStartManager manager;
        QCoro::waitFor(manager.init());
        QCOMPARE(manager.packageInfo()->appName, QStringLiteral("Tallybird"));
        QVERIFY(!QCoro::waitFor(manager.isEnabled()));
        QVERIFY(!QFile::exists(entryPath())); // init switches nothing

        QVERIFY(QCoro::waitFor(manager.enable()));
        QVERIFY(QFile::exists(entryPath()));
        validate(entryPath());
        QVERIFY(QCoro::waitFor(manager.isEnabled()));
        // Started at login, the app waits in the tray: the entry passes the start-hidden option.
        QFile entry(entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
        // The anchor keeps out lines that merely contain the key, such as TryExec=.
        const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(exec.size(), 1);
        QVERIFY2(exec[0].endsWith(QStringLiteral(" --hidden")), qPrintable(exec[0]));

        QVERIFY(QCoro::waitFor(manager.disable()));
        QVERIFY(!QFile::exists(entryPath()));
        QVERIFY(!QCoro::waitFor(manager.isEnabled()));
        // Disabling is idempotent: with no file present it still reports success.
        QVERIFY(QCoro::waitFor(manager.disable())); // nothing left to remove
    }

    // Paths that need quoting and escaping survive the round trip and give a valid entry.
    void awkwardExecutablePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("spaces") << QStringLiteral("/opt/my apps/tallybird");
        // Inside a quoted Exec argument the quote, dollar, backtick and backslash each need
        // escaping, or the path would end early or be altered when the entry is read.
        QTest::newRow("quote and dollar") << QStringLiteral("/opt/a\"b$HOME/tallybird");
        QTest::newRow("backslash and backtick") << QStringLiteral("/opt/a\\b`c/tallybird");
        // In an Exec value %f is a placeholder for a file, so a literal percent sign has to be
        // doubled.
        QTest::newRow("percent") << QStringLiteral("/opt/100%f/tallybird");
        QTest::newRow("non-ascii") << QStringLiteral("/opt/zw\u00f6lf/tallybird");
    }
    void awkwardExecutablePaths()
    {
        QFETCH(QString, path);
        // Checks the escaping and its inverse on the bare string first, so a failure here is
        // separate from one in writing or reading the file.
        QCOMPARE(LaunchAtLogin::programOfExec(LaunchAtLogin::execValue(path)), path);
        LaunchAtLogin facility(QStringLiteral("Tallybird"), path);
        QVERIFY(facility.enable());
        validate(entryPath());
        QVERIFY(facility.isEnabled());
        // The same file read for a different program path gives false: an entry counts as enabled
        // only for the program it starts.
        QVERIFY(!LaunchAtLogin(QStringLiteral("Tallybird"), QStringLiteral("/opt/other")).isEnabled());
    }

    void readBackRules_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("enabled");
        const QString exe = QStringLiteral("/usr/bin/tallybird");
        QTest::newRow("ours") << "[Desktop Entry]\nType=Application\nName=T\nExec=\"/usr/bin/tallybird\"\n" << true;
        QTest::newRow("unquoted with argument") << "[Desktop Entry]\nExec=/usr/bin/tallybird --tray\n" << true;
        // Hidden=true makes the desktop treat the entry as deleted, so the file exists and names
        // the right program but launch at login is off.
        QTest::newRow("hidden") << "[Desktop Entry]\nExec=/usr/bin/tallybird\nHidden=true\n" << false;
        QTest::newRow("hidden false") << "[Desktop Entry]\nExec=/usr/bin/tallybird\nHidden=false\n" << true;
        QTest::newRow("another program") << "[Desktop Entry]\nExec=/usr/bin/other\n" << false;
        // The Exec key counts under [Desktop Entry] alone; the same line in another group says
        // nothing about the program.
        QTest::newRow("exec in another group") << "[Other]\nExec=/usr/bin/tallybird\n" << false;
        // A quote that never closes yields no program, rather than a guess at where the path ends.
        QTest::newRow("unterminated quote") << "[Desktop Entry]\nExec=\"/usr/bin/tallybird\n" << false;
        QTest::newRow("empty file") << QString() << false;
    }
    void readBackRules()
    {
        QFETCH(QString, body);
        QFETCH(bool, enabled);
        // Written by hand instead of through enable(), so the reader also meets forms that this
        // app would not write itself.
        writeEntry(body);
        QCOMPARE(LaunchAtLogin(QStringLiteral("Tallybird"), QStringLiteral("/usr/bin/tallybird")).isEnabled(), enabled);
    }

    void withoutXdgConfigHomeTheEntryGoesUnderHome()
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_HOME");
        const QString expected = QDir::homePath() + QStringLiteral("/.config/autostart/tallybird.desktop");
        QCOMPARE(LaunchAtLogin::desktopEntryPath(), expected);
        LaunchAtLogin facility(QStringLiteral("Tallybird"), QStringLiteral("/usr/bin/tallybird"));
        QVERIFY(facility.enable());
        QVERIFY(QFile::exists(expected));
        QVERIFY(facility.disable());
        // Restored after disable(), because the entry's location follows the variable; an earlier
        // restore would make disable() look in the other directory. Later tests also need the
        // isolated value back.
        qputenv("XDG_CONFIG_HOME", saved);
        QVERIFY(QDir::homePath().startsWith(root)); // never the real home
    }
};

QTEST_GUILESS_MAIN(TestAutoStartManager)
#include "tst_auto_start_manager.moc"

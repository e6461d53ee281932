// Launch at login on Windows: the value under the current user's Run key, and the package
// information.

#include "auto_start_manager.h"
#include "launch_at_login.h"
#include "test_env.h"

#include <QCoroTask>
#include <QSettings>
#include <QTest>

using namespace tallybird;

namespace {

// Checks launch at login against the registry of the account that runs the tests. The helpers
// reach the Run key directly through QSettings, so what the code under test writes is checked
// independently of its own reading. AutoStartManager works under the name Tallybird, while the
// LaunchAtLogin tests use TallybirdTest with made-up program paths. Both values are removed before
// each test and once more at the end, so an earlier entry under either name does not survive a
// run.
const QString runKeyPath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// A missing value reads as an empty string, so the tests take isEmpty() to mean that nothing is
// registered.
QString runValue(const QString &name)
{
    return QSettings(runKeyPath, QSettings::NativeFormat).value(name).toString();
}

void setRunValue(const QString &name, const QString &value)
{
    QSettings run(runKeyPath, QSettings::NativeFormat);
    run.setValue(name, value);
    run.sync();
}

void removeRunValue(const QString &name)
{
    QSettings run(runKeyPath, QSettings::NativeFormat);
    // The name must not be empty: QSettings would then remove everything under the Run key. A name
    // that is not there is simply ignored, so init() can call this unconditionally.
    run.remove(name);
    run.sync();
}

} // namespace

class TestAutoStartManagerWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tallybird::test::isolateEnvironment(); }
    void init()
    {
        removeRunValue(QStringLiteral("Tallybird"));
        removeRunValue(QStringLiteral("TallybirdTest"));
    }
    void cleanupTestCase() { init(); }

    void packageInformationOfThisBuild()
    {
        const PackageInfo info = PackageInfo::current();
        QCOMPARE(info.appName, QStringLiteral("Tallybird"));
        // The expected values are macros from outside this file and must be string literals,
        // because QStringLiteral adds a prefix to its argument.
        QCOMPARE(info.version, QStringLiteral(EXPECTED_VERSION));
        QCOMPARE(info.buildNumber, QStringLiteral(EXPECTED_BUILD_NUMBER));
    }

    void enableWritesTheRunValueAndDisableRemovesIt()
    {
        AutoStartManager manager;
        QCoro::waitFor(manager.init());
        QVERIFY(!QCoro::waitFor(manager.isEnabled()));
        QVERIFY(runValue(QStringLiteral("Tallybird")).isEmpty()); // init switches nothing

        QVERIFY(QCoro::waitFor(manager.enable()));
        // The quoted program in native form, started hidden in the tray.
        const QString value = runValue(QStringLiteral("Tallybird"));
        // The quotes keep a path with spaces together as one program name, with the option after
        // the closing quote.
        QVERIFY2(value.startsWith(u'"') && value.endsWith(QStringLiteral("\" --hidden")), qPrintable(value));
        QVERIFY2(!value.contains(u'/'), qPrintable(value));
        QVERIFY(QCoro::waitFor(manager.isEnabled()));

        QVERIFY(QCoro::waitFor(manager.disable()));
        QVERIFY(runValue(QStringLiteral("Tallybird")).isEmpty());
        QVERIFY(!QCoro::waitFor(manager.isEnabled()));
        // Disabling twice still reports success, so callers need not check isEnabled() first.
        QVERIFY(QCoro::waitFor(manager.disable())); // nothing left to remove
    }

    // Paths with spaces and outside ASCII reach the registry as UTF-16 and read back equal.
    void pathsRoundTripThroughTheRegistry_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("spaces") << QStringLiteral("C:/Program Files/My Apps/tallybird.exe");
        QTest::newRow("non-ascii") << QStringLiteral("C:/Users/J\u00fcrgen/\u6587\u6863/tallybird.exe");
        // This character takes two UTF-16 code units, a surrogate pair, unlike those in the row
        // above.
        QTest::newRow("outside the BMP") << QStringLiteral("C:/apps/\U0001F426/tallybird.exe");
    }
    void pathsRoundTripThroughTheRegistry()
    {
        QFETCH(QString, path);
        LaunchAtLogin facility(QStringLiteral("TallybirdTest"), path);
        QVERIFY(facility.enable());
        // Builds the expected text by hand: C:/apps/x.exe would become "C:\apps\x.exe" --hidden.
        QString native = path;
        native.replace(u'/', u'\\');
        QCOMPARE(runValue(QStringLiteral("TallybirdTest")), u'"' + native + QStringLiteral("\" --hidden"));
        QVERIFY(facility.isEnabled());
        // The value exists under this name but holds another path, so isEnabled() has to compare
        // the program and not just find an entry.
        QVERIFY(!LaunchAtLogin(QStringLiteral("TallybirdTest"), QStringLiteral("C:/other/tallybird.exe")).isEnabled());
        QVERIFY(facility.disable());
        QVERIFY(!facility.isEnabled());
    }

    void readBackRules_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ours") << QStringLiteral("\"C:\\Apps\\tallybird.exe\" --hidden") << true;
        QTest::newRow("written before the hidden option") << QStringLiteral("\"C:\\Apps\\tallybird.exe\"") << true;
        QTest::newRow("other letter case") << QStringLiteral("\"c:\\apps\\TALLYBIRD.EXE\" --hidden") << true;
        QTest::newRow("another program") << QStringLiteral("\"C:\\Apps\\other.exe\" --hidden") << false;
        // The path itself matches and has no spaces; the missing quotes alone make it count as not
        // enabled.
        QTest::newRow("unquoted") << QStringLiteral("C:\\Apps\\tallybird.exe --hidden") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void readBackRules()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        // Written directly rather than through enable(), which lets the rows hold forms that
        // enable() does not produce.
        setRunValue(QStringLiteral("TallybirdTest"), value);
        // The path is given with forward slashes while the rows store backslashes, so a match also
        // depends on the separators being converted.
        QCOMPARE(LaunchAtLogin(QStringLiteral("TallybirdTest"), QStringLiteral("C:/Apps/tallybird.exe")).isEnabled(),
                 enabled);
    }
};

QTEST_GUILESS_MAIN(TestAutoStartManagerWin)
#include "tst_auto_start_manager_win.moc"

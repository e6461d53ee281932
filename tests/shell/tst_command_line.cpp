// The executable's command line: --help, --version and a mistake are answered before anything
// starts (no desktop backend chosen, no window system contacted, no instance claimed, no core
// loaded), with the usual exit codes.

#include "package_info.h"
#include "test_env.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built executable as a child process, once for each data row, and compares its exit
// code, stdout and stderr with what the row expects. Each run gets a fresh runtime directory,
// which must still be empty afterwards. A child that is still running after 15 seconds counts as
// having started and fails the row.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tallybird::test::isolateEnvironment(); }
    void answeredWithoutStarting_data();
    void answeredWithoutStarting();
};

void CommandLineTest::answeredWithoutStarting_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");    // stdout is this (ending in a line end) or contains it; "": empty
    QTest::addColumn<QString>("errors"); // stderr contains this ("" : stderr is empty)

    const tallybird::PackageInfo info = tallybird::PackageInfo::current();
    // Built from PackageInfo so that the row follows the package data. With the name A, version
    // 1.2 and build 7 it is "A 1.2 (7)"; with no build number the brackets go too.
    QString version = info.appName + u' ' + info.version;
    if (!info.buildNumber.isEmpty())
        version += QStringLiteral(" (") + info.buildNumber + u')';
    const QString usage = QStringLiteral("Usage: tallybird [options]");

    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
    // The option before it must not take effect: --help still answers with 0.
    QTest::newRow("help after another option")
        << QStringList{QStringLiteral("--toggle"), QStringLiteral("--help")} << 0 << usage << QString();
    // The added line end selects the exact comparison below, so extra output fails this row. The
    // usage rows have none and need only contain their text.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version + u'\n' << QString();
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QString()
        << QStringLiteral("tallybird: Unknown option 'bogus'.\n\n") + usage;
    QTest::newRow("unknown option beside a known one")
        << QStringList{QStringLiteral("--hidden"), QStringLiteral("--hiden")} << 2 << QString()
        << QStringLiteral("Unknown option 'hiden'.");
    QTest::newRow("an argument")
        << QStringList{QStringLiteral("somefile")} << 2 << QString()
        << QStringLiteral("Unexpected argument 'somefile'.");
    // Pins only the exit code and the usage text, not the wording of the message.
    QTest::newRow("a value for a flag")
        << QStringList{QStringLiteral("--toggle=yes")} << 2 << QString() << usage;
}

void CommandLineTest::answeredWithoutStarting()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, errors);

    // Where a start would claim the instance; it must stay empty.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("TALLYBIRD_NO_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")); // a start would succeed

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TALLYBIRD_APP_PATH), args);
    QVERIFY2(app.waitForStarted(5000), qPrintable(app.errorString()));
    // A timeout means the app went on to run. It is killed and waited for first, because QFAIL
    // leaves the function and the QProcess would then be destroyed with its child running.
    if (!app.waitForFinished(15000)) {
        app.kill();
        app.waitForFinished(5000);
        QFAIL("the app started instead of answering");
    }
    const QString stdOut = QString::fromUtf8(app.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(app.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), exitCode);
    if (out.isEmpty())
        QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
    else
        QVERIFY2(out.endsWith(u'\n') ? stdOut == out : stdOut.contains(out), qPrintable(stdOut));
    if (errors.isEmpty())
        QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr)); // no backend line either
    else
        QVERIFY2(stdErr.contains(errors), qPrintable(stdErr));
    // Needed for the rows that expect an error: their check looks for a part of stderr and would
    // let a backend line pass beside it.
    QVERIFY(!stdErr.contains(QStringLiteral("desktop backend")));
    QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"

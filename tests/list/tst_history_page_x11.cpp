// End to end on the test display with the real core and the built app: another program copies
// "alpha" and then "beta"; the user brings up Tallybird over a foreign window and presses 1;
// the foreign window receives "alpha" through its paste, Tallybird's window is hidden, and the
// app's own clipboard write did not come back as a history entry ("beta" is still on top).

#include "test_env.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, arguments);
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) {
        p.kill();
        p.waitForFinished();
        return "<timed out>";
    }
    return p.readAllStandardOutput();
}

QStringList visibleAppWindows(qint64 pid)
{
    return QString::fromLatin1(runTool("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                                   QString::number(pid), "--name", "^Tallybird$"}))
        .split(u'\n', Qt::SkipEmptyParts);
}

QString activeWindow()
{
    return QString::fromLatin1(runTool("xdotool", {"getactivewindow"})).trimmed();
}

struct Process
{
    QProcess process;
    QStringList lines;
    Process()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).chopped(1);
        });
    }
    ~Process()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
    QStringList starting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &l : lines)
            if (l.startsWith(prefix))
                out << l;
        return out;
    }
};

} // namespace

class TestHistoryPageX11 : public QObject
{
    Q_OBJECT

    QProcessEnvironment env;

    // Another instance asks the running one to show its window.
    void bringUpTallybird()
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
        QVERIFY(second.waitForFinished(10000));
    }
    void copyWithAnotherProgram(const QByteArray &text)
    {
        // xclip keeps serving the selection in the background until someone else owns it.
        runTool("xclip", {"-selection", "clipboard", "-i"}, text);
        QCOMPARE(runTool("xclip", {"-selection", "clipboard", "-o"}), text);
    }

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs the test run's DISPLAY");
        for (const char *tool : {"xdotool", "xclip"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("TALLYBIRD_CORE_DIR", TALLYBIRD_TEST_CORE_DIR);
        env.insert("TALLYBIRD_NO_DIALOGS", "1");
        env.remove("QT_QPA_PLATFORM");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    }

    void pressOnePastesTheSecondEntry()
    {
        Process app;
        app.process.setProcessEnvironment(env);
        app.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.process.start(QStringLiteral(TALLYBIRD_APP_PATH), {});
        QVERIFY(app.process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleAppWindows(app.process.processId()).isEmpty(), 20000);
        const QString appWindow = visibleAppWindows(app.process.processId()).first();

        Process target;
        target.process.start(QStringLiteral(PASTE_TARGET_PATH), {"TallybirdPasteTarget"});
        QTRY_VERIFY_WITH_TIMEOUT(!target.starting("ready ").isEmpty(), 10000);
        const QString targetWindow = target.starting("ready ").first().mid(6);

        copyWithAnotherProgram("alpha");
        QTest::qWait(600); // one capture at a time: let the app record the first copy
        copyWithAnotherProgram("beta");
        QTest::qWait(600);

        auto pasteWith = [&](const char *key, const QString &expected) {
            runTool("xdotool", {"windowactivate", "--sync", targetWindow});
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), QString::number(targetWindow.toULongLong()), 5000);
            const qsizetype before = target.starting("paste ").size();
            bringUpTallybird();
            QTRY_VERIFY_WITH_TIMEOUT(!visibleAppWindows(app.process.processId()).isEmpty(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), appWindow, 5000);
            QTest::qWait(300); // the list settles its first frame and focus
            runTool("xdotool", {"key", "--clearmodifiers", key});
            QTRY_COMPARE_WITH_TIMEOUT(target.starting("paste ").size(), before + 1, 5000);
            QCOMPARE(target.starting("paste ").last(), "paste ctrl+v " + expected);
            QTRY_VERIFY_WITH_TIMEOUT(visibleAppWindows(app.process.processId()).isEmpty(), 5000);
        };

        pasteWith("1", "alpha");
        // Had the write of "alpha" been recorded, it would now be the newest entry.
        pasteWith("0", "beta");
        QVERIFY(app.process.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestHistoryPageX11)
#include "tst_history_page_x11.moc"

#pragma once

// The built tallybird executable as a separate process on the test display, watched from
// outside: its mapped windows on the X server (xdotool) and its exit code.

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

namespace tallybird::test {

// The ids of the mapped windows of `pid` whose title matches the regular expression `title`.
inline QStringList visibleWindows(qint64 pid, const QString &title)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--all"), // both conditions, not either
                   QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                   QStringLiteral("--name"), title});
    if (!xdotool.waitForFinished(5000))
        return {};
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// The ids of the mapped windows titled exactly "Tallybird" that belong to `pid`.
inline QStringList tallybirdWindows(qint64 pid)
{
    return visibleWindows(pid, QStringLiteral("^Tallybird$"));
}

// Ends the process when a test leaves early, so nothing outlives its test.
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

// Waits until the app's visible "Tallybird" windows number `count`; answers whether they did.
inline bool waitForWindowCount(AppProcess &app, int count, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && app.process.state() == QProcess::Running) {
        if (tallybirdWindows(app.process.processId()).size() == count)
            return true;
        QTest::qWait(100);
    }
    return false;
}

// The test process's isolated locations, passed on to the app, plus the build tree's core;
// dialogs off, the X11 tray protocol.
inline QProcessEnvironment appEnvironment(const QString &coreDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLYBIRD_CORE_DIR"), coreDir);
    env.insert(QStringLiteral("TALLYBIRD_NO_DIALOGS"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

} // namespace tallybird::test

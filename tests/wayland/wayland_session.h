#pragma once

// The headless sway that scripts/test starts for the wayland tests. Its socket comes in
// TALLYBIRD_TEST_WAYLAND_DISPLAY; a test calls useTestCompositor() in initTestCase, which
// points WAYLAND_DISPLAY at it, or skips the test with the reason when there is none.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace tallybird::test {

inline QString testCompositor() { return qEnvironmentVariable("TALLYBIRD_TEST_WAYLAND_DISPLAY"); }

#define TALLYBIRD_USE_TEST_COMPOSITOR()                                                          \
    do {                                                                                         \
        if (::tallybird::test::testCompositor().isEmpty())                                       \
            QSKIP("no headless sway: TALLYBIRD_TEST_WAYLAND_DISPLAY is not set (scripts/test "   \
                  "starts one; see its output for why it could not)");                           \
        qputenv("WAYLAND_DISPLAY", ::tallybird::test::testCompositor().toUtf8());                \
    } while (false)

// Runs a wl-clipboard command (wl-copy, wl-paste) to its end; answers its standard output,
// or a null array when it failed. wl-copy forks a server that owns the clipboard until the
// next copy, and returns at once.
inline QByteArray runWlClipboard(const QString &program, const QStringList &args,
                                 const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return {};
    if (!input.isNull())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

} // namespace tallybird::test

// Paste-back on a real wlroots compositor (headless sway), as the user has it: a Wayland app
// has the focus, Tallybird's window is shown over it and hidden again, and the host gives the
// focus back and types the paste chord through the virtual keyboard. The window focus names
// windows as the compositor does; a terminal (by app id) gets its own paste key: real xterm and
// urxvt under XWayland Shift+Insert (from the primary selection, filled first), foot
// Ctrl+Shift+V. Handing our own window the focus never takes it back from where the user has
// moved it since the window mapped.
//
// This test is itself a Qt Wayland client (the host's window must be a Wayland window).

#include "host_window.h"
#include "platform_backends.h"
#include "task_outcome.h"
#include "test_env.h"
#include "wayland_desktop.h"
#include "wayland_session.h"
#include "window_visibility.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace tallybird;

namespace {

class PasteTarget
{
public:
    explicit PasteTarget(const QString &appId)
    {
        m_process.setProgram(QStringLiteral(WAYLAND_PASTE_TARGET_PATH));
        m_process.setArguments({appId});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                lines << QString::fromUtf8(m_process.readLine()).chopped(1);
        });
        m_process.start();
    }
    ~PasteTarget() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool waitReady() { return QTest::qWaitFor([this] { return lines.contains("ready"); }, 10000); }
    QStringList linesStarting(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines)
            if (line.startsWith(prefix))
                out << line;
        return out;
    }
    QStringList lines;

private:
    QProcess m_process;
};

// A real terminal emulator running a reader that stores every byte it is given, unchanged: the
// terminal's tty is raw, so a stray control character (^V) lands in the file as it is. An X11
// terminal runs on the session's XWayland, as the user it admits (sway's, when we are root).
class Terminal
{
public:
    Terminal(const QString &program, bool x11, const QString &outputPath) : m_output(outputPath)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        QStringList command{program};
        if (program == QLatin1String("foot"))
            command << QStringLiteral("--title=tallybird-paste") << QStringLiteral("--log-level=warning");
        else
            command << QStringLiteral("-title") << QStringLiteral("tallybird-paste") << QStringLiteral("-e");
        command << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("stty raw -echo && exec cat > \"$0\"") << outputPath;
        if (x11) {
            environment.insert(QStringLiteral("DISPLAY"),
                               qEnvironmentVariable("TALLYBIRD_TEST_XWAYLAND_DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            const QString uid = qEnvironmentVariable("TALLYBIRD_TEST_XWAYLAND_UID");
            if (!uid.isEmpty())
                command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=") + uid,
                                      QStringLiteral("--regid=") + uid,
                                      QStringLiteral("--clear-groups")} +
                    command;
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(command.takeFirst(), command);
    }
    ~Terminal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    QByteArray received() const
    {
        QFile file(m_output);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
    }
    bool readerRuns() const { return QFile::exists(m_output); }

private:
    QProcess m_process;
    QString m_output;
};

// Types one key through a virtual keyboard of its own, into whichever window has the focus.
bool typeKey(const QString &key)
{
    return QProcess::execute(QStringLiteral("wtype"), {key}) == 0;
}

QByteArray pngBytes()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class WaylandPasteTest : public QObject
{
    Q_OBJECT

    HostWindow m_host;
    QWidget m_window;
    std::shared_ptr<platform::WaylandDesktop> m_desktop;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            QSKIP("no headless sway: TALLYBIRD_TEST_WAYLAND_DISPLAY is not set (scripts/test "
                  "starts one; see its output for why it could not)");
        QVERIFY(platform::waylandSession());
        m_desktop = std::make_shared<platform::WaylandDesktop>();
        QVERIFY2(m_desktop->tracksWindows(), "sway offers foreign-toplevel management");
        QVERIFY2(m_desktop->canType(), "sway offers the virtual keyboard");
        m_window.setWindowTitle(QStringLiteral("Tallybird"));
        auto *layout = new QVBoxLayout(&m_window);
        layout->addWidget(new QLabel(QStringLiteral("Clipboard history")));
        m_window.resize(420, 300);
        m_host.setMainWindow(&m_window);
    }

    void focusFollowsTheCompositor();
    void ownWindowFocusLeavesTheUsersChoice();
    void pasteReachesTheWaylandAppTheUserCameFrom_data();
    void pasteReachesTheWaylandAppTheUserCameFrom();
    void pasteIntoRealTerminals_data();
    void pasteIntoRealTerminals();
};

void WaylandPasteTest::focusFollowsTheCompositor()
{
    PasteTarget first(QStringLiteral("first-target"));
    QVERIFY(first.waitReady());
    const platform::NativeWindow a = m_desktop->focusedWindow();
    QVERIFY(a != 0);
    QCOMPARE(m_desktop->appId(a), QStringLiteral("first-target"));

    PasteTarget second(QStringLiteral("second-target"));
    QVERIFY(second.waitReady());
    const platform::NativeWindow b = m_desktop->focusedWindow();
    QVERIFY(b != 0 && b != a);
    QCOMPARE(m_desktop->appId(b), QStringLiteral("second-target"));

    QCOMPARE(m_desktop->activate(a), QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop->focusedWindow(), a, 5000);

    QVERIFY(m_desktop->exists(b));
    second.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_desktop->exists(b), 5000);
}

// A window of "ours" (by app id) got the focus when it mapped, and the user moved on to another
// app before we asked for it: asking on the behalf of a window just mapped leaves the focus
// where the user put it. Asking for a window that was mapped already hands it the focus.
void WaylandPasteTest::ownWindowFocusLeavesTheUsersChoice()
{
    platform::WaylandDesktop ours(QStringLiteral("own-target"));
    const QString title = QStringLiteral("Paste target");
    PasteTarget own(QStringLiteral("own-target"));
    QVERIFY(own.waitReady());
    PasteTarget other(QStringLiteral("other-target"));
    QVERIFY(other.waitReady());
    const auto focusedAppId = [this] { return m_desktop->appId(m_desktop->focusedWindow()); };
    QCOMPARE(focusedAppId(), QStringLiteral("other-target"));
    QVERIFY(ours.ownWindowListed(title));

    QCOMPARE(ours.activateOwnWindow(title, true), QString());
    QVERIFY(ours.ownWindowListed(title)); // a round trip: a request sent before it is handled
    QCOMPARE(focusedAppId(), QStringLiteral("other-target"));

    QCOMPARE(ours.activateOwnWindow(title, false), QString());
    QTRY_COMPARE_WITH_TIMEOUT(focusedAppId(), QStringLiteral("own-target"), 5000);
}

void WaylandPasteTest::pasteReachesTheWaylandAppTheUserCameFrom_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("expectedKey");
    QTest::addColumn<bool>("pastes");
    QTest::newRow("editor: Ctrl+V") << QStringLiteral("org.example.editor") << "key 1 0 v" << true;
    // Our target is no terminal, but the chord is chosen by its app id alone.
    QTest::newRow("terminal by app id: Ctrl+Shift+V") << QStringLiteral("foot") << "key 1 1 v" << false;
}

void WaylandPasteTest::pasteReachesTheWaylandAppTheUserCameFrom()
{
    QFETCH(QString, appId);
    QFETCH(QString, expectedKey);
    QFETCH(bool, pastes);

    PasteTarget target(appId);
    QVERIFY2(target.waitReady(), "the paste target did not get the focus");

    // The entry goes on the clipboard first (the app's activation does the same), here with
    // no input event of ours at all.
    auto data = std::make_unique<QMimeData>();
    const QString text = QStringLiteral("pasted by Tallybird ✓ %1").arg(appId);
    data->setText(text);
    QCOMPARE(platform::platformBackends().clipboardOwner->setMimeData(std::move(data)), QString());

    showMainWindow(m_host);
    QTRY_VERIFY_WITH_TIMEOUT(m_window.isActiveWindow(), 5000);
    QVERIFY(m_host.rememberedWindow() != 0);

    const auto hidden = test::outcomeOf(hideMainWindow(m_host));
    QCOMPARE(hidden.errorText(), QString());
    const auto pasted = test::outcomeOf(m_host.pasteIntoPrevious());
    QVERIFY(pasted.value);
    QVERIFY2(pasted.value->ok(), qPrintable(pasted.value->message));

    QTRY_VERIFY_WITH_TIMEOUT(target.lines.contains(expectedKey), 5000);
    if (pastes)
        QTRY_VERIFY_WITH_TIMEOUT(target.lines.contains("text " + text), 5000);
    QCOMPARE(target.linesStarting("key ").size(), 1); // one chord, nothing else typed
}

void WaylandPasteTest::pasteIntoRealTerminals_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("appId"); // an X11 program's is its class
    QTest::addColumn<bool>("x11");
    QTest::addColumn<bool>("image");
    for (const auto &[program, appId, x11] : {std::tuple{"xterm", "XTerm", true}, std::tuple{"urxvt", "URxvt", true},
                                              std::tuple{"foot", "foot", false}}) {
        QTest::addRow("%s: text", program) << QString::fromLatin1(program) << QString::fromLatin1(appId) << x11 << false;
        QTest::addRow("%s: image", program) << QString::fromLatin1(program) << QString::fromLatin1(appId) << x11 << true;
    }
}

void WaylandPasteTest::pasteIntoRealTerminals()
{
    QFETCH(QString, program);
    QFETCH(QString, appId);
    QFETCH(bool, x11);
    QFETCH(bool, image);
    if (x11 && qEnvironmentVariableIsEmpty("TALLYBIRD_TEST_XWAYLAND_DISPLAY"))
        QSKIP("the test sway runs no XWayland (scripts/test starts it with --xwayland when Xwayland "
              "is installed; its output says why it could not)");
    if (QStandardPaths::findExecutable(program).isEmpty())
        QSKIP("the terminal is not installed (run scripts/deps)");
    QTemporaryDir dir;
    // Writable for XWayland's user as well.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    Terminal terminal(program, x11, dir.filePath(QStringLiteral("received")));
    // The host's own view of the windows (each connection numbers them on its own).
    auto *focus =
        dynamic_cast<platform::WaylandWindowFocus *>(platform::platformBackends().windowFocus.get());
    QVERIFY(focus);
    platform::WaylandDesktop &desktop = focus->desktop();
    platform::NativeWindow window = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     window = desktop.focusedWindow();
                     return window != 0 && desktop.appId(window) == appId && terminal.readerRuns();
                 },
                 15000),
             "the terminal did not come up with the focus and the expected app id");

    // One line without control characters: rxvt-unicode asks before it pastes more than one
    // line or a control character such as a tab.
    const QByteArray text = QStringLiteral("echo \"pasted ✓\" $HOME '%1'").arg(program).toUtf8();
    auto data = std::make_unique<QMimeData>();
    if (image)
        data->setData(QStringLiteral("image/png"), pngBytes());
    else
        data->setText(QString::fromUtf8(text));
    QCOMPARE(platform::platformBackends().clipboardOwner->setMimeData(std::move(data)), QString());

    showMainWindow(m_host);
    QTRY_VERIFY_WITH_TIMEOUT(m_window.isActiveWindow(), 5000);
    QCOMPARE(m_host.rememberedWindow(), window);
    QCOMPARE(test::outcomeOf(hideMainWindow(m_host)).errorText(), QString());
    const auto outcome = test::outcomeOf(m_host.pasteIntoPrevious());
    QVERIFY(outcome.value);
    const WindowHost::Result &pasted = *outcome.value;
    const QByteArray expected = image ? QByteArray() : text;
    if (!image)
        QTRY_VERIFY2_WITH_TIMEOUT(terminal.received().size() >= expected.size(),
                                  terminal.received().toHex(' ').constData(), 5000);
    // A key typed last marks the end: whatever the paste typed has arrived before it.
    QTRY_COMPARE_WITH_TIMEOUT(desktop.focusedWindow(), window, 5000);
    QVERIFY(typeKey(QStringLiteral("z")));
    QTRY_VERIFY_WITH_TIMEOUT(terminal.received().endsWith('z'), 5000);
    QCOMPARE(terminal.received(), expected + 'z');
    if (image) {
        QCOMPARE(pasted.error, WindowHost::Error::notPasted);
        QVERIFY2(pasted.message.contains(QLatin1String("no text")), qPrintable(pasted.message));
    } else {
        QVERIFY2(pasted.ok(), qPrintable(pasted.message));
    }
}

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    // A Wayland client of the test run's compositor, with the Wayland backends; without one
    // the test skips (on the offscreen platform).
    const QString compositor = tallybird::test::testCompositor();
    if (!compositor.isEmpty()) {
        qputenv("WAYLAND_DISPLAY", compositor.toUtf8());
        qputenv("QT_QPA_PLATFORM", "wayland");
        qputenv("TALLYBIRD_BACKEND", "wayland");
    }
    QApplication app(argc, argv);
    WaylandPasteTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland_paste.moc"

// Paste-back on a real wlroots compositor (headless sway), as the user has it: a Wayland app
// has the focus, Tallybird's window is shown over it and hidden again, and the host gives the
// focus back and types the paste chord through the virtual keyboard. The window focus names
// windows as the compositor does; a terminal (by app id) gets Ctrl+Shift+V. Handing our own
// window the focus never takes it back from where the user has moved it since the window mapped.
//
// This test is itself a Qt Wayland client (the host's window must be a Wayland window).

#include "channel_manager.h"
#include "host_window.h"
#include "platform_backends.h"
#include "task_outcome.h"
#include "test_env.h"
#include "wayland_desktop.h"
#include "wayland_session.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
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

} // namespace

class WaylandPasteTest : public QObject
{
    Q_OBJECT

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
        HostWindow::instance().setMainWindow(&m_window);
    }

    void focusFollowsTheCompositor();
    void ownWindowFocusLeavesTheUsersChoice();
    void pasteReachesTheWaylandAppTheUserCameFrom_data();
    void pasteReachesTheWaylandAppTheUserCameFrom();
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

    ChannelManager().showMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(m_window.isActiveWindow(), 5000);
    QVERIFY(HostWindow::instance().rememberedWindow() != 0);

    const auto hidden = test::outcomeOf(ChannelManager().hideMainWindow());
    QCOMPARE(hidden.errorText(), QString());
    const auto pasted = test::outcomeOf(
        ChannelManager().platform.invokeMethod(QStringLiteral("pasteCurrentContext")));
    QCOMPARE(pasted.errorText(), QString());

    QTRY_VERIFY_WITH_TIMEOUT(target.lines.contains(expectedKey), 5000);
    if (pastes)
        QTRY_VERIFY_WITH_TIMEOUT(target.lines.contains("text " + text), 5000);
    QCOMPARE(target.linesStarting("key ").size(), 1); // one chord, nothing else typed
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

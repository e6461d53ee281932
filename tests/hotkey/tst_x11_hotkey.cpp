// The X11 grab backend and the hotkey manager on the test display: key presses sent by
// another client (xdotool) fire the hotkey once per press, and a combination that another
// client holds is refused without leaving any of its grabs behind.

#include "host_window.h"
#include "hot_key_manager.h"
#include "test_env.h"
#include "x11_hotkey_grabber.h"

#include <QApplication>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace tallybird;
using platform::HotkeyGrabber;
using platform::X11HotkeyGrabber;

namespace {

constexpr std::uint32_t keyV = 0x00070019;
constexpr std::uint32_t keyK = 0x0007000E;
constexpr std::uint32_t keyJ = 0x0007000D;
constexpr std::uint16_t shiftMask = 1, lockMask = 2, controlMask = 4;

void xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    QVERIFY2(p.waitForFinished(10000), "xdotool did not finish");
    QCOMPARE(p.exitCode(), 0);
}

// Another X client holding `character` with `mask` until it is stopped.
class GrabHolder
{
public:
    GrabHolder(char character, std::uint16_t mask)
    {
        m_process.start(QStringLiteral(GRAB_HOLDER_PATH),
                        {QString(QChar(character)), QString::number(mask)});
        if (m_process.waitForReadyRead(10000))
            m_answer = QString::fromLatin1(m_process.readLine()).trimmed();
    }
    ~GrabHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString answer() const { return m_answer; }

private:
    QProcess m_process;
    QString m_answer;
};

HotKeyItem ctrlShift(std::uint32_t key)
{
    return HotKeyItem{false, true, true, false, int(key)};
}

} // namespace

class TestX11Hotkey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test X display");
        QVERIFY(X11HotkeyGrabber().isConnected());
    }
    void init() { QSettings(QStringLiteral("Tallybird"), QStringLiteral("Tallybird")).clear(); }

    // Each tap fires once; a held key's auto-repeat and the releases do not; Caps Lock and
    // Num Lock do not hide the combination.
    void pressesFromAnotherClientFireOncePerPress_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("press");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("tap") << QStringList{} << QStringList{"key", "ctrl+shift+v"} << QStringList{};
        QTest::newRow("held with repeat")
            << QStringList{} << QStringList{"keydown", "ctrl+shift+v", "sleep", "1.2", "keyup", "ctrl+shift+v"}
            << QStringList{};
        QTest::newRow("caps lock on") << QStringList{"key", "Caps_Lock"} << QStringList{"key", "ctrl+shift+v"}
                                      << QStringList{"key", "Caps_Lock"};
        QTest::newRow("num lock on") << QStringList{"key", "Num_Lock"} << QStringList{"key", "ctrl+shift+v"}
                                     << QStringList{"key", "Num_Lock"};
    }
    void pressesFromAnotherClientFireOncePerPress()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, press);
        QFETCH(QStringList, after);
        X11HotkeyGrabber grabber;
        int fired = 0;
        HotkeyGrabber::Modifiers mods;
        mods.control = mods.shift = true;
        const auto handle = grabber.create(keyV, mods, [&] { ++fired; });
        QVERIFY(handle);
        if (!before.isEmpty())
            xdotool(before);
        xdotool(press);
        QTRY_COMPARE(fired, 1);
        if (!after.isEmpty())
            xdotool(after);
        QTest::qWait(300); // a stray repeat or release would show up here
        QCOMPARE(fired, 1);

        grabber.dispose(*handle);
        grabber.dispose(*handle); // twice is harmless
        xdotool({"key", "ctrl+shift+v"});
        QTest::qWait(300);
        QCOMPARE(fired, 1);
    }

    // Through the real host window: the first press shows the hidden main window,
    // the second hides it; each first clears the history search (while the window is still
    // in its old state).
    void hotkeyTogglesTheWindowAfterClearingTheSearch()
    {
        QWidget window;
        window.resize(300, 200);
        HostWindow host;
        host.setMainWindow(&window);
        QStringList events;
        HotKeyManager manager([&] { events << (window.isVisible() ? "clear while shown" : "clear while hidden"); },
                              HotKeyManager::hostToggle(host));
        QSettings store(QStringLiteral("Tallybird"), QStringLiteral("Tallybird"));
        store.setValue("showMainMenu.ctrl", true);
        store.setValue("showMainMenu.shift", true);
        store.setValue("showMainMenu.key", int(keyV));
        store.sync();
        bool registered = false;
        manager.init([&](bool ok) { registered = ok; });
        QVERIFY(registered);

        xdotool({"key", "ctrl+shift+v"});
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(events, QStringList{"clear while hidden"});
        QTest::qWait(300);
        xdotool({"key", "ctrl+shift+v"});
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(events, (QStringList{"clear while hidden", "clear while shown"}));
    }

    void combinationHeldByAnotherClientIsNotRegistered()
    {
        GrabHolder holder('k', controlMask | shiftMask);
        QCOMPARE(holder.answer(), QStringLiteral("grabbed"));

        HotKeyManager manager({}, {}); // no toggling needed here
        int answers = 0;
        manager.registerHotKey(ctrlShift(keyK), [&](bool) { ++answers; });
        QCOMPARE(answers, 0);
        QVERIFY(!manager.hotKey());
        QCOMPARE(manager.hotKeyItem(), ctrlShift(keyK)); // kept and shown all the same
    }

    // The other client holds only the Caps Lock variant: the grabs that did succeed must be
    // released again, so a third client can take the plain combination afterwards.
    void refusedRegistrationLeavesNoHalfGrabs()
    {
        GrabHolder holder('j', controlMask | shiftMask | lockMask);
        QCOMPARE(holder.answer(), QStringLiteral("grabbed"));
        X11HotkeyGrabber grabber;
        HotkeyGrabber::Modifiers mods;
        mods.control = mods.shift = true;
        QVERIFY(!grabber.create(keyJ, mods, [] {}));

        GrabHolder third('j', controlMask | shiftMask);
        QCOMPARE(third.answer(), QStringLiteral("grabbed"));
    }

    void keyWithoutACodeInTheLayoutIsRefused()
    {
        X11HotkeyGrabber grabber;
        HotkeyGrabber::Modifiers mods;
        mods.control = true;
        QVERIFY(!grabber.create(0x0007003A /* F1: not a character key */, mods, [] {}));
    }
};

QTEST_MAIN(TestX11Hotkey)
#include "tst_x11_hotkey.moc"

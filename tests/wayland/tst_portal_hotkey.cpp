// The global hotkey through the GlobalShortcuts portal, against a fake portal on a private
// session bus: the recorded combination is offered as the preferred trigger, the desktop's
// press reaches the handler once, and a desktop that refuses the bind leaves it unbound.

#include "portal_hotkey_grabber.h"
#include "private_bus.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using platform::PortalHotkeyGrabber;

namespace {

// The usage page sits in the upper 16 bits (0x0007) and the key in the lower (0x0019); the
// triggerText rows expect it to be spelled "v".
constexpr std::uint32_t kKeyV = 0x00070019;

// The fake portal, running until destroyed; `said` collects its JSON lines.
struct FakePortal
{
    QProcess process;
    QList<QJsonObject> said;
    // The slot captures `this` and is connected before the start, so no early line is missed. It
    // runs only while the event loop does, which is why the tests wait for lines with QTRY macros.
    // A half-received line stays in the process buffer until its end arrives.
    explicit FakePortal(const QStringList &args = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                said << QJsonDocument::fromJson(process.readLine()).object();
        });
        // Debian's own interpreter: python3-dbus and python3-gi are installed for it.
        process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(FAKE_PORTAL)} + args);
    }
    // Waits for the process to end, so that one test's portal is gone from the bus before the next
    // test starts its own. If terminate() has worked within 3 s, the last wait returns at once.
    ~FakePortal()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }
    // Gives the earliest line holding `key`, or an empty object while there is none, so isEmpty()
    // means "not said yet".
    QJsonObject first(const char *key) const
    {
        for (const QJsonObject &o : said)
            if (o.contains(QLatin1String(key)))
                return o;
        return {};
    }
};

} // namespace

class PortalHotkeyTest : public QObject
{
    Q_OBJECT

private slots:
    // A skip here skips every test of the class. PrivateBus unsets the variable when its daemon
    // fails to start.
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no private session bus (dbus-daemon could not start)");
    }

    void triggerText_data()
    {
        QTest::addColumn<quint32>("usage");
        QTest::addColumn<int>("mods"); // 1 ctrl, 2 alt, 4 shift, 8 meta
        QTest::addColumn<QString>("expected");
        QTest::newRow("Ctrl+Shift+V") << quint32(kKeyV) << 5 << "CTRL+SHIFT+v";
        QTest::newRow("Alt+Meta+1") << quint32(0x0007001E) << 10 << "ALT+LOGO+1";
        QTest::newRow("Ctrl+0") << quint32(0x00070027) << 1 << "CTRL+0";
        // An empty string is the expected answer for a key that has no trigger text.
        QTest::newRow("not a letter or digit") << quint32(0x00070028) << 1 << QString();
        QTest::newRow("another usage page") << quint32(0x000C0004) << 1 << QString();
    }
    void triggerText()
    {
        QFETCH(quint32, usage);
        QFETCH(int, mods);
        QFETCH(QString, expected);
        PortalHotkeyGrabber::Modifiers m;
        // Unpacks the row's bit mask: 5 is 1 + 4, control and shift; 10 is 2 + 8, alt and meta.
        m.control = mods & 1;
        m.alt = mods & 2;
        m.shift = mods & 4;
        m.meta = mods & 8;
        QCOMPARE(PortalHotkeyGrabber::preferredTrigger(usage, m), expected);
    }

    // Qt Test runs slots in declaration order, so no fake portal has been started yet.
    void noPortalIsNoRoute()
    {
        QVERIFY(!PortalHotkeyGrabber::available());
    }

    void bindsAndFiresOnThePortalsPress()
    {
        FakePortal portal;
        QTRY_VERIFY_WITH_TIMEOUT(!portal.first("ready").isEmpty(), 10000);
        QVERIFY(PortalHotkeyGrabber::available());

        PortalHotkeyGrabber grabber;
        // The spy must exist before create(), or a bindFinished emitted early would go uncounted.
        QSignalSpy finished(&grabber, &PortalHotkeyGrabber::bindFinished);
        int presses = 0;
        PortalHotkeyGrabber::Modifiers m;
        m.control = m.shift = true;
        const auto handle = grabber.create(kKeyV, m, [&] { ++presses; });
        QVERIFY(handle);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(grabber.boundIds().size(), 1);
        // The "bind" line carries a list of shortcuts, each itself an array with the trigger text
        // at index 1.
        const QJsonArray bind = portal.first("bind").value("bind").toArray();
        QCOMPARE(bind.size(), 1);
        QCOMPARE(bind.at(0).toArray().at(1).toString(), QStringLiteral("CTRL+SHIFT+v"));
        QTRY_COMPARE_WITH_TIMEOUT(presses, 1, 5000); // the fake presses it once
        // Leaves time for a wrongly repeated press to arrive before the count is checked again.
        QTest::qWait(300);
        QCOMPARE(presses, 1);

        // A key outside the table is refused at once, nothing is sent.
        QVERIFY(!grabber.create(0x00070028, m, [] {}));
    }

    void refusedBindLeavesNothingBound()
    {
        FakePortal portal({QStringLiteral("refuse")});
        QTRY_VERIFY_WITH_TIMEOUT(!portal.first("ready").isEmpty(), 10000);
        PortalHotkeyGrabber grabber;
        QSignalSpy finished(&grabber, &PortalHotkeyGrabber::bindFinished);
        PortalHotkeyGrabber::Modifiers m;
        m.alt = true;
        // create() still returns a handle here: the refusal is known only once the portal answers,
        // and arrives as bindFinished(false).
        QVERIFY(grabber.create(kKeyV, m, [] {}));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(grabber.boundIds().isEmpty());
    }
};

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    // Declared before `app`, so it is destroyed after it and the daemon outlives the application
    // object.
    tallybird::test::PrivateBus bus;
    QCoreApplication app(argc, argv);
    PortalHotkeyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portal_hotkey.moc"

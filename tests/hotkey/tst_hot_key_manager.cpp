// HotKeyItem's rules and text, and HotKeyManager's registration and storage rules over a fake
// grab backend.

#include "fake_hotkey_grabber.h"
#include "hot_key_item.h"
#include "hot_key_manager.h"
#include "physical_key.h"
#include "test_env.h"

#include <QSettings>
#include <QTest>

using namespace tallybird;
using tallybird::test::FakeHotkeyGrabber;

namespace {

// USB HID usages: the upper 16 bits are the keyboard page 0x0007, the lower 16 the key. Letters
// are consecutive from A at 0x04, so V, 21 places later, is 0x04 + 21 = 0x19.
constexpr int keyA = 0x00070004;
constexpr int keyV = 0x00070019;
constexpr int keyK = 0x0007000E;
// On the HID page the digits run from 1 at 0x1E to 9 at 0x26, with 0 after them at 0x27.
constexpr int key0 = 0x00070027;
constexpr int key1 = 0x0007001E;
constexpr int keyF1 = 0x0007003A;

// The flags are positional in the order alt, ctrl, shift, meta, the same order in which toString()
// is expected to list them. A swapped pair still compiles.
HotKeyItem item(bool alt, bool ctrl, bool shift, bool meta, int key)
{
    return HotKeyItem{alt, ctrl, shift, meta, key};
}

// Opens the same settings by organization and application name on each call. QSettings objects for
// the same store within one process see each other's changes at once, so a test can check what the
// manager wrote without an explicit sync.
QSettings store()
{
    return QSettings(QStringLiteral("Tallybird"), QStringLiteral("Tallybird"));
}

// Writes the five keys directly instead of through the manager, so a test can also plant
// combinations that registerHotKey would reject.
void storeItem(const HotKeyItem &h)
{
    QSettings s = store();
    s.setValue("showMainMenu.alt", h.alt);
    s.setValue("showMainMenu.ctrl", h.ctrl);
    s.setValue("showMainMenu.shift", h.shift);
    s.setValue("showMainMenu.meta", h.meta);
    s.setValue("showMainMenu.key", h.key);
}

} // namespace

// Lets HotKeyItem travel through the QVariant-based test data columns; it must stand at global
// scope, before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(tallybird::HotKeyItem)

class TestHotKeyManager : public QObject
{
    Q_OBJECT

    std::shared_ptr<FakeHotkeyGrabber::State> grabs;
    std::unique_ptr<HotKeyManager> manager;
    QStringList events; // what a press did, in order

    // Can be called again within a test to imitate a restart: memory is new, stored settings
    // remain. The replaced manager's grabber still shares the old state, so anything it releases
    // while being destroyed does not disturb the new counters.
    void makeManager()
    {
        grabs = std::make_shared<FakeHotkeyGrabber::State>();
        manager = std::make_unique<HotKeyManager>([this] { events << "clearSearch"; },
                                                  [this] { events << "toggle"; },
                                                  std::make_unique<FakeHotkeyGrabber>(grabs));
    }

private slots:
    // Has to run before the first init(), which clears the settings stored under the application's
    // name.
    void initTestCase() { tallybird::test::isolateEnvironment(); }
    void init()
    {
        store().clear();
        events.clear();
        makeManager();
    }

    void keyMapHasTheThirtySixKeysInOrder()
    {
        const auto &map = HotKeyItem::keyMap();
        QCOMPARE(map.size(), 36);
        // The order is the alphabet at 0 to 25, then 0 at 26 and 1 to 9 at 27 to 35. It is not
        // sorted by usage, since 0 has a higher usage than 9.
        QCOMPARE(map.first(), qMakePair(keyA, QStringLiteral("A")));
        QCOMPARE(map.at(25), qMakePair(0x0007001D, QStringLiteral("Z")));
        QCOMPARE(map.at(26), qMakePair(key0, QStringLiteral("0")));
        QCOMPARE(map.at(27), qMakePair(key1, QStringLiteral("1")));
        QCOMPARE(map.last(), qMakePair(0x00070026, QStringLiteral("9")));
    }

    void validityAndText_data()
    {
        QTest::addColumn<HotKeyItem>("hotKey");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("ctrl+shift+V") << item(false, true, true, false, keyV) << true << "Ctrl + Shift + V";
        QTest::newRow("alt before ctrl") << item(true, true, false, false, keyV) << true << "Alt + Ctrl + V";
        QTest::newRow("all four on 0") << item(true, true, true, true, key0) << true << "Alt + Ctrl + Shift + Meta + 0";
        QTest::newRow("meta+1") << item(false, false, false, true, key1) << true << "Meta + 1";
        // A key outside the table makes the item invalid and adds nothing to the text, not even a
        // trailing " + ".
        QTest::newRow("ctrl+F1 outside table") << item(false, true, false, false, keyF1) << false << "Ctrl";
        // Validity and text are independent: without a modifier the item is invalid but still
        // shows its key.
        QTest::newRow("no modifier") << item(false, false, false, false, keyV) << false << "V";
        QTest::newRow("empty") << HotKeyItem{} << false << "";
        // The low 16 bits equal those of A, so this row fails if the usage page is ignored in the
        // lookup.
        QTest::newRow("other usage page") << item(false, true, false, false, 0x000C0004) << false << "Ctrl";
    }
    void validityAndText()
    {
        QFETCH(HotKeyItem, hotKey);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        QCOMPARE(hotKey.isValidate(), valid);
        QCOMPARE(hotKey.toString(), text);
    }

    void physicalKeyOfEvents_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<uint>("usage");
        // Scan code 0 stands for no known position, which leaves the Qt key to decide.
        QTest::newRow("letter by its key") << int(Qt::Key_V) << 0u << uint(keyV);
        QTest::newRow("digit by its key") << int(Qt::Key_0) << 0u << uint(key0);
        // Shift+1 arrives as "!"; the position (X keycode 10 = scan code 2) names the key.
        QTest::newRow("shifted digit by position") << int(Qt::Key_Exclam) << 10u << uint(key1);
        QTest::newRow("F1 without scan code") << int(Qt::Key_F1) << 0u << uint(keyF1);
        // Qt::Key_Shift does not tell left from right; without a scan code the expected usage is
        // that of the left Shift.
        QTest::newRow("shift key") << int(Qt::Key_Shift) << 0u << 0x000700E1u;
        // A result of 0 means that no usage was found.
        QTest::newRow("unknown") << int(Qt::Key_Launch0) << 0u << 0u;
    }
    void physicalKeyOfEvents()
    {
        QFETCH(int, qtKey);
        QFETCH(uint, scanCode);
        QFETCH(uint, usage);
        QCOMPARE(physicalKeyUsage(qtKey, scanCode), usage);
    }

    void emptyStoreRegistersNothing()
    {
        // Collecting the answers in a list checks the number of calls as well as the value:
        // exactly one, and false.
        QList<bool> answers;
        manager->init([&](bool ok) { answers << ok; });
        QCOMPARE(answers, QList<bool>{false});
        QCOMPARE(grabs->creates, 0);
        QVERIFY(!manager->hotKey());
        QVERIFY(!manager->hotKeyItem());
        QVERIFY(!store().contains("showMainMenu.key")); // nothing written
    }

    void invalidStoredCombinationsAreNotRegistered_data()
    {
        QTest::addColumn<HotKeyItem>("stored");
        QTest::newRow("ctrl+F1") << item(false, true, false, false, keyF1);
        QTest::newRow("V alone") << item(false, false, false, false, keyV);
    }
    void invalidStoredCombinationsAreNotRegistered()
    {
        QFETCH(HotKeyItem, stored);
        storeItem(stored);
        // Rebuilt after storing, so the outcome is the same whether a manager reads its settings
        // on construction or in init().
        makeManager();
        // Starts as the opposite of the expected answer, so a callback that never runs fails the
        // test.
        bool answer = true;
        manager->init([&](bool ok) { answer = ok; });
        QCOMPARE(answer, false);
        QCOMPARE(grabs->creates, 0);
        QVERIFY(!manager->hotKeyItem());
    }

    void storedCombinationIsRegisteredAtInit()
    {
        storeItem(item(false, true, true, false, keyV));
        makeManager();
        bool answer = false;
        manager->init([&](bool ok) { answer = ok; });
        QVERIFY(answer);
        QVERIFY(manager->hotKey());
        QCOMPARE(manager->hotKeyItem(), item(false, true, true, false, keyV));
        QCOMPARE(grabs->live.size(), size_t(1));
        // The fake keeps what it was asked for, so the translation from item flags to grab
        // modifiers can be checked field by field.
        const auto &grab = grabs->live.begin()->second;
        QCOMPARE(grab.usage, uint(keyV));
        QVERIFY(grab.modifiers.control && grab.modifiers.shift && !grab.modifiers.alt && !grab.modifiers.meta);
    }

    void registeringWritesTheStoredForm()
    {
        // An empty callback is allowed, and the registration must not try to call it.
        manager->registerHotKey(item(true, false, true, true, keyK), {});
        QSettings s = store();
        QCOMPARE(s.value("showMainMenu.alt").toBool(), true);
        QCOMPARE(s.value("showMainMenu.ctrl").toBool(), false);
        QCOMPARE(s.value("showMainMenu.shift").toBool(), true);
        QCOMPARE(s.value("showMainMenu.meta").toBool(), true);
        QCOMPARE(s.value("showMainMenu.key").toInt(), keyK);

        // A second manager (the next start) reads the same combination back.
        makeManager();
        manager->init({});
        QCOMPARE(manager->hotKeyItem(), item(true, false, true, true, keyK));
    }

    void sameCombinationTwiceRegistersOnceAndStoresOnce()
    {
        const HotKeyItem h = item(false, true, true, false, keyV);
        manager->registerHotKey(h, {});
        store().setValue("showMainMenu.key", 0); // a second store would overwrite this
        QList<bool> answers;
        manager->registerHotKey(h, [&](bool ok) { answers << ok; });
        QCOMPARE(answers, QList<bool>{true});
        // Repeating the current combination still answers true, but must not ask the backend for a
        // second grab.
        QCOMPARE(grabs->creates, 1);
        QCOMPARE(store().value("showMainMenu.key").toInt(), 0);
    }

    void newCombinationReplacesTheOldRegistration()
    {
        manager->registerHotKey(item(false, true, true, false, keyV), {});
        manager->registerHotKey(item(true, false, false, false, keyK), {});
        // Only the new grab is live and one was released, so replacing a combination does not
        // leave the old one firing.
        QCOMPARE(grabs->live.size(), size_t(1));
        QCOMPARE(grabs->live.begin()->second.usage, uint(keyK));
        QCOMPARE(grabs->disposes, 1);
    }

    void refusedCombinationIsKeptAndStoredWithoutAnswer()
    {
        manager->registerHotKey(item(false, true, true, false, keyV), {});
        // From here the fake's create() returns no handle for K, as if another application held
        // the key.
        grabs->refused.insert(keyK);
        int calls = 0;
        manager->registerHotKey(item(false, true, false, false, keyK), [&](bool) { ++calls; });
        // A refusal is not reported as false: the callback does not run at all. Callers have to
        // look at hotKey(), which is empty while hotKeyItem() still holds the wish.
        QCOMPARE(calls, 0);
        QVERIFY(!manager->hotKey());
        QCOMPARE(manager->hotKeyItem(), item(false, true, false, false, keyK));
        QVERIFY(grabs->live.empty()); // the previous registration is released
        QCOMPARE(store().value("showMainMenu.key").toInt(), keyK);
    }

    void unregisterKeepsTheItemAndInitRestoresIt()
    {
        const HotKeyItem h = item(false, true, true, false, keyV);
        manager->registerHotKey(h, {});
        manager->unregisterHotKey();
        manager->unregisterHotKey(); // twice does nothing more
        QVERIFY(!manager->hotKey());
        QCOMPARE(manager->hotKeyItem(), h);
        QCOMPARE(grabs->disposes, 1);

        // init() grabs the stored combination again, so unregistering is a pause and not a
        // removal.
        manager->init({});
        QVERIFY(manager->hotKey());
        QCOMPARE(grabs->live.size(), size_t(1));
    }

    void invalidCombinationDropsTheRegistration()
    {
        manager->registerHotKey(item(false, true, true, false, keyV), {});
        bool answer = true;
        // Unlike a refused combination, an invalid one is answered with false, clears the item and
        // is not stored. Its ctrl flag is false, so the true found in the store below must come
        // from the earlier registration.
        manager->registerHotKey(item(false, false, false, false, keyV), [&](bool ok) { answer = ok; });
        QVERIFY(!answer);
        QVERIFY(!manager->hotKey());
        QVERIFY(!manager->hotKeyItem());
        QVERIFY(grabs->live.empty());
        QCOMPARE(store().value("showMainMenu.ctrl").toBool(), true); // the stored one stays
    }

    void eachPressClearsTheSearchThenToggles()
    {
        manager->registerHotKey(item(false, true, true, false, keyV), {});
        // press() calls the callback of each live grab. The search has to be cleared before the
        // toggle, on both presses.
        grabs->press();
        grabs->press();
        QCOMPARE(events, (QStringList{"clearSearch", "toggle", "clearSearch", "toggle"}));
    }
};

// Needs only a QCoreApplication and no display, because the grab backend is a fake.
QTEST_GUILESS_MAIN(TestHotKeyManager)
#include "tst_hot_key_manager.moc"

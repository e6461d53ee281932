// The keyboard state, clearStaleHardwareKeys, the exact key-set and single-key activators, and
// how the toolkit's key events are turned into our key ids.

#include "clear_stale_hardware_keys.h"
#include "fix_logical_key_set.h"
#include "key_event_translator.h"
#include "key_layout.h"
#include "keyboard_state.h"
#include "keyboard_state_filter.h"
#include "logical_key_ids.h"
#include "single_key_activator.h"
#include "test_env.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QApplication>

#include <vector>

using namespace tallybird;
using Type = HardwareKeyEvent::Type;

namespace {

// Feeds key events, hand-made or sent through a real window, into the shared KeyboardState and
// checks what it records, what its handlers see and what the activators conclude from it. The
// activator tests record an event first and then ask accepts() about the same event and state, so
// the key's own press is already among the pressed ones. Clearing stale keys works on that same
// record by sending releases through the handlers. Translation from Qt key events is tested
// separately, with a replaceable layout. The constants are physical key numbers, paired with
// logical ids at each use.
constexpr quint64 kShiftL = 50, kShiftR = 62, kCtrlL = 37, kEsc = 9, kOne = 10, kF = 41;

// The last field is synthesized. These helpers leave it false, so a test can tell their events
// from the releases that clearStaleHardwareKeys() makes.
HardwareKeyEvent down(quint64 physical, qint64 logical) { return {Type::Down, physical, logical, false}; }
HardwareKeyEvent repeat(quint64 physical, qint64 logical) { return {Type::Repeat, physical, logical, false}; }
HardwareKeyEvent up(quint64 physical, qint64 logical) { return {Type::Up, physical, logical, false}; }

// A layout like a French AZERTY keyboard for a few X keycodes.
class FakeLayout : public platform::KeyLayout
{
public:
    platform::NativeKeyInfo lookup(quint32 code) override
    {
        using M = platform::NativeKeyInfo::Modifier;
        switch (code) {
        case 24: return {U'a', M::None};     // where QWERTY has Q
        case 10: return {U'&', M::None};     // the "1" key types & unshifted
        // Modifier keys type no character, so the first field is 0 and the second tells which side
        // the key is on.
        case 105: return {0, M::ControlRight};
        case 50: return {0, M::ShiftLeft};
        // An empty result means the layout knows nothing about the key; the translator then has to
        // go by the Qt key, as the last translation row expects.
        default: return {};
        }
    }
};

} // namespace

// KeyboardState is a singleton, so its record outlives each test function, and init() has to run
// between them. Qt Test calls it before every test function and again before every data row.
class TestKeyboardState : public QObject
{
    Q_OBJECT

private slots:
    // The handlers added below capture local variables by reference and no test removes them, so
    // this reset has to drop them, along with the pressed keys, before the next event is fed in.
    void init() { KeyboardState::instance().resetForTesting(); }

    void clearStaleReleasesEveryRecordedKeyThroughTheHandlers()
    {
        KeyboardState &state = KeyboardState::instance();
        std::vector<HardwareKeyEvent> seen;
        state.addHandler([&](const HardwareKeyEvent &e) {
            // A handler sees the record already updated.
            QVERIFY(!state.lookUpLayout(e.physicalKey) || e.type != Type::Up);
            seen.push_back(e);
        });
        state.handleKeyEvent(down(kShiftL, keys::shiftLeft));
        state.handleKeyEvent(down(kF, 'f'));
        // Forgets the two presses, so that what is counted below comes from the clearing alone.
        seen.clear();

        clearStaleHardwareKeys();
        QVERIFY(state.physicalKeysPressed().isEmpty());
        QCOMPARE(seen.size(), size_t(2));
        // Collected as a set because the order in which the keys are released is not part of the
        // contract.
        QSet<qint64> released;
        for (const HardwareKeyEvent &e : seen) {
            QCOMPARE(e.type, Type::Up);
            QVERIFY(e.synthesized);
            // Each release must carry the logical key recorded at the press: physical 50 goes with
            // left shift, 41 with 'f'.
            QCOMPARE(e.logicalKey, e.physicalKey == kShiftL ? keys::shiftLeft : qint64('f'));
            released.insert(e.logicalKey);
        }
        QCOMPARE(released, (QSet<qint64>{keys::shiftLeft, 'f'}));

        seen.clear();
        clearStaleHardwareKeys(); // nothing pressed: nothing happens
        QVERIFY(seen.empty());
    }

    // The handler changes the record while the clearing is going through it. The clearing must
    // therefore look again before each release and must not work blindly from a list taken at the
    // start.
    void clearStaleSkipsKeysReleasedByAnEarlierHandler()
    {
        KeyboardState &state = KeyboardState::instance();
        state.handleKeyEvent(down(kShiftL, keys::shiftLeft));
        state.handleKeyEvent(down(kShiftR, keys::shiftRight));
        int ups = 0;
        // Releasing one shift lets the handler release the other as well.
        state.addHandler([&](const HardwareKeyEvent &e) {
            if (e.type != Type::Up)
                return;
            ++ups;
            // Feeding an event from inside a handler calls the handler again. This second call
            // finds ups at 2 and stops there, so the nesting is one level deep.
            if (ups == 1) {
                const quint64 other = e.physicalKey == kShiftL ? kShiftR : kShiftL;
                // Physical and logical key must match: if 50 was released first, 62 is released
                // here as the right shift, and the other way round.
                state.handleKeyEvent(up(other, e.physicalKey == kShiftL ? keys::shiftRight : keys::shiftLeft));
            }
        });
        clearStaleHardwareKeys();
        QCOMPARE(ups, 2); // one synthesized, one from the handler; none twice
        QVERIFY(state.physicalKeysPressed().isEmpty());
    }

    // For each row the held keys go down first, then the event is recorded, and then the activator
    // is asked.
    void exactKeySet_data()
    {
        QTest::addColumn<QList<HardwareKeyEvent>>("held");
        QTest::addColumn<QList<qint64>>("keySet");
        QTest::addColumn<HardwareKeyEvent>("event");
        QTest::addColumn<bool>("accepted");
        const QList<HardwareKeyEvent> none;
        QTest::newRow("escape alone") << none << QList<qint64>{keys::escape} << down(kEsc, keys::escape) << true;
        // "Exact" means nothing else may be down: a shift still on record is enough to keep Escape
        // from firing.
        QTest::newRow("escape with stale shift")
            << QList{down(kShiftL, keys::shiftLeft)} << QList<qint64>{keys::escape} << down(kEsc, keys::escape) << false;
        // Only the first press activates; holding the key down must not fire again and again.
        QTest::newRow("escape repeat") << none << QList<qint64>{keys::escape} << repeat(kEsc, keys::escape) << false;
        QTest::newRow("escape release") << none << QList<qint64>{keys::escape} << up(kEsc, keys::escape) << false;
        QTest::newRow("digit alone") << none << QList<qint64>{'1'} << down(kOne, '1') << true;
        QTest::newRow("digit with control")
            << QList{down(kCtrlL, keys::controlLeft)} << QList<qint64>{'1'} << down(kOne, '1') << false;
        QTest::newRow("other key") << none << QList<qint64>{'1'} << down(kF, 'f') << false;
        // The set names the left shift but the right one is held, and it still matches: the side
        // of a modifier does not matter.
        QTest::newRow("right shift counts as shift")
            << QList{down(kShiftR, keys::shiftRight)} << QList<qint64>{keys::shiftLeft, 'f'} << down(kF, 'f') << true;
        // The pressed key belongs to the set, but a part of the set is not enough; Control is
        // missing.
        QTest::newRow("two keys, one missing") << none << QList<qint64>{keys::controlGeneric, 'f'} << down(kF, 'f') << false;
    }
    void exactKeySet()
    {
        QFETCH(QList<HardwareKeyEvent>, held);
        QFETCH(QList<qint64>, keySet);
        QFETCH(HardwareKeyEvent, event);
        QFETCH(bool, accepted);
        KeyboardState &state = KeyboardState::instance();
        for (const HardwareKeyEvent &e : held)
            state.handleKeyEvent(e);
        state.handleKeyEvent(event);
        const FixLogicalKeySet activator{QSet<qint64>(keySet.begin(), keySet.end())};
        QCOMPARE(activator.accepts(event, state), accepted);
    }

    void escapeFiresOnceTheStaleShiftIsCleared()
    {
        KeyboardState &state = KeyboardState::instance();
        const FixLogicalKeySet escape{keys::escape};
        state.handleKeyEvent(down(kShiftL, keys::shiftLeft)); // its release was missed
        state.handleKeyEvent(down(kEsc, keys::escape));
        QVERIFY(!escape.accepts(down(kEsc, keys::escape), state));
        // Releases Escape, so that the shift is the one key left for the clearing and the next
        // press is a new one.
        state.handleKeyEvent(up(kEsc, keys::escape));

        clearStaleHardwareKeys();
        state.handleKeyEvent(down(kEsc, keys::escape));
        // The same question as before, now with Escape alone on record, so the answer turns from
        // false to true.
        QVERIFY(escape.accepts(down(kEsc, keys::escape), state));
    }

    void singleKeyActivator_data()
    {
        QTest::addColumn<QList<HardwareKeyEvent>>("held");
        QTest::addColumn<HardwareKeyEvent>("event");
        QTest::addColumn<bool>("accepted");
        const auto ctrl = down(kCtrlL, keys::controlLeft);
        QTest::newRow("ctrl+f") << QList{ctrl} << down(kF, 'f') << true;
        // Unlike the exact key set above, this activator accepts repeats, so holding the keys
        // keeps firing.
        QTest::newRow("ctrl+f repeat") << QList{ctrl} << repeat(kF, 'f') << true;
        QTest::newRow("ctrl+f release") << QList{ctrl} << up(kF, 'f') << false;
        QTest::newRow("right ctrl counts") << QList{down(105, keys::controlRight)} << down(kF, 'f') << true;
        QTest::newRow("f without ctrl") << QList<HardwareKeyEvent>{} << down(kF, 'f') << false;
        // Control and F both match, yet an extra modifier that was not asked for rejects the
        // event.
        QTest::newRow("ctrl+shift+f: shift not wanted")
            << QList{ctrl, down(kShiftL, keys::shiftLeft)} << down(kF, 'f') << false;
        QTest::newRow("ctrl+g") << QList{ctrl} << down(42, 'g') << false;
    }
    void singleKeyActivator()
    {
        QFETCH(QList<HardwareKeyEvent>, held);
        QFETCH(HardwareKeyEvent, event);
        QFETCH(bool, accepted);
        KeyboardState &state = KeyboardState::instance();
        for (const HardwareKeyEvent &e : held)
            state.handleKeyEvent(e);
        state.handleKeyEvent(event);
        // The first flag after the key asks for Control. The other three are false, which forbids
        // those modifiers and does not merely ignore them.
        const SingleKeyActivator ctrlF(qint64('f'), true, false, false, false);
        QCOMPARE(ctrlF.accepts(event, state), accepted);
    }

    // Real toolkit events: each counted once although it travels window → widget → parent.
    void theFilterRecordsWindowSystemEventsOnce()
    {
        KeyboardStateFilter::install();
        QWidget top;
        auto *child = new QWidget(&top);
        child->setFocusPolicy(Qt::StrongFocus);
        top.resize(200, 100);
        top.show();
        // The window must be on screen before it can be given focus and key events.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        child->setFocus();
        int events = 0;
        KeyboardState::instance().addHandler([&](const HardwareKeyEvent &) { ++events; });

        // Sent to the window and not to the widget, so the event takes the full route on which it
        // could be counted more than once.
        QTest::keyPress(top.windowHandle(), Qt::Key_Shift);
        QCOMPARE(events, 1);
        QVERIFY(KeyboardState::instance().isShiftPressed());
        QCOMPARE(KeyboardState::instance().logicalKeysPressed(), QSet<qint64>{keys::shiftLeft});

        QTest::keyPress(top.windowHandle(), Qt::Key_Escape);
        // Built only to ask the activator; it is never delivered, so it does not add to the event
        // count. Shift is still held, hence the refusal.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(!FixLogicalKeySet{keys::escape}.accepts(escape));
        QTest::keyRelease(top.windowHandle(), Qt::Key_Escape);
        QTest::keyRelease(top.windowHandle(), Qt::Key_Shift);
        // Shift down, Escape down, Escape up, Shift up: four events, each counted once.
        QCOMPARE(events, 4);
        QVERIFY(KeyboardState::instance().physicalKeysPressed().isEmpty());

        // An event sent straight to a widget never passed the window: the activator still
        // counts its own key as pressed.
        QKeyEvent direct(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(FixLogicalKeySet{keys::escape}.accepts(direct));
    }

    void translation_data()
    {
        // A scan code of 0 means the event carries none, and withLayout decides whether FakeLayout
        // is consulted.
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<quint32>("scanCode");
        QTest::addColumn<bool>("withLayout");
        QTest::addColumn<qint64>("logical");
        QTest::newRow("letter, no layout: lower-cased") << int(Qt::Key_F) << 0u << false << qint64('f');
        QTest::newRow("slash") << int(Qt::Key_Slash) << 0u << false << qint64(47);
        QTest::newRow("escape") << int(Qt::Key_Escape) << 0u << false << keys::escape;
        // Qt::Key_F1 is 0x01000030; keys without a character keep their offset from 0x01000000,
        // here 0x30, on top of otherKeyBase.
        QTest::newRow("F1") << int(Qt::Key_F1) << 0u << false << keys::otherKeyBase + 0x30;
        QTest::newRow("shift, no layout: left") << int(Qt::Key_Shift) << 0u << false << keys::shiftLeft;
        QTest::newRow("meta, no layout") << int(Qt::Key_Meta) << 0u << false << keys::metaLeft;
        QTest::newRow("layout decides the letter") << int(Qt::Key_A) << 24u << true << qint64('a');
        // Qt reports the digit, but the layout says the key types '&' without shift, and the
        // unshifted character is the id.
        QTest::newRow("unshifted character of the key") << int(Qt::Key_1) << 10u << true << qint64('&');
        // Qt::Key_Control does not say which side was pressed; scan code 105 is what makes it the
        // right one.
        QTest::newRow("layout gives the side") << int(Qt::Key_Control) << 105u << true << keys::controlRight;
        QTest::newRow("layout knows nothing: Qt key") << int(Qt::Key_Escape) << 9u << true << keys::escape;
    }
    void translation()
    {
        QFETCH(int, qtKey);
        QFETCH(quint32, scanCode);
        QFETCH(bool, withLayout);
        QFETCH(qint64, logical);
        FakeLayout layout;
        KeyEventTranslator::setLayoutForTesting(withLayout ? &layout : nullptr);
        const QKeyEvent event(QEvent::KeyPress, qtKey, Qt::NoModifier, scanCode, 0, 0);
        const HardwareKeyEvent out = KeyEventTranslator::translate(event);
        // Done before the first comparison, because a failing QCOMPARE returns at once and would
        // leave the translator holding a pointer to the destroyed local layout.
        KeyEventTranslator::setLayoutForTesting(nullptr);
        QCOMPARE(out.logicalKey, logical);
        QCOMPARE(out.type, Type::Down);
        // Without a scan code the id is built from the Qt key plus a marker bit, so a press and
        // its release still share one id and different keys stay apart.
        QCOMPARE(out.physicalKey, scanCode != 0 ? quint64(scanCode)
                                                : (KeyEventTranslator::syntheticPhysicalBit | quint32(qtKey)));
    }
};

// Written out by hand because the environment has to be prepared before QApplication is
// constructed, which reads it while starting up. The return value of qExec becomes the exit code,
// so failures reach the caller.
int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    QApplication app(argc, argv);
    TestKeyboardState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyboard_state.moc"

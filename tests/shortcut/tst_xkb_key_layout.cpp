// The XKB key-layout reader of the Linux backends: which character or modifier a keycode means
// in a named layout (the Wayland backends' reader), and the keysym mapping the X11 layout
// shares.

#include "xkb_key_layout.h"

#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

using namespace tallybird::platform;
using M = NativeKeyInfo::Modifier;

// Two table-driven tests check how keys become a character or a modifier. One goes from a keycode
// through a whole keymap, picked by the XKB_DEFAULT_LAYOUT environment variable, and the other
// passes a keysym straight to the static mapping. Each _data function fills the rows, and Qt Test
// runs the function of the same name once per row. The environment is shared by the whole process,
// so cleanup clears it after each row.
class TestXkbKeyLayout : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        qunsetenv("XKB_DEFAULT_LAYOUT");
        qunsetenv("XKB_DEFAULT_VARIANT");
    }

    void keycodesInANamedLayout_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<uint>("keycode");
        // Zero stands for no character, so a row with 0 and M::None expects a key that means
        // nothing to the reader.
        QTest::addColumn<uint>("character");
        QTest::addColumn<M>("modifier");
        // XKB keycodes (evdev + 8), the same numbers as X keycodes on an evdev server.
        QTest::newRow("us A key") << QByteArray("us") << 38u << uint(U'a') << M::None;
        QTest::newRow("us 1 key") << QByteArray("us") << 10u << uint(U'1') << M::None;
        QTest::newRow("us left Control") << QByteArray("us") << 37u << 0u << M::ControlLeft;
        QTest::newRow("us right Control") << QByteArray("us") << 105u << 0u << M::ControlRight;
        QTest::newRow("us left Shift") << QByteArray("us") << 50u << 0u << M::ShiftLeft;
        QTest::newRow("us right Shift") << QByteArray("us") << 62u << 0u << M::ShiftRight;
        QTest::newRow("us left Alt") << QByteArray("us") << 64u << 0u << M::AltLeft;
        QTest::newRow("us left Super") << QByteArray("us") << 133u << 0u << M::MetaLeft;
        // XKB gives Escape and Return control characters (U+001B and U+000D), which must not come
        // back as typed text.
        QTest::newRow("us Escape types nothing") << QByteArray("us") << 9u << 0u << M::None;
        QTest::newRow("us Return types nothing") << QByteArray("us") << 36u << 0u << M::None;
        // XKB codes are evdev codes plus 8, so 3 matches no key. This row and the next expect an
        // empty answer for a code out of range.
        QTest::newRow("below the keymap") << QByteArray("us") << 3u << 0u << M::None;
        QTest::newRow("above the keymap") << QByteArray("us") << 100000u << 0u << M::None;
        QTest::newRow("de Y position types z") << QByteArray("de") << 29u << uint(U'z') << M::None;
        QTest::newRow("de umlaut key") << QByteArray("de") << 47u << uint(U'ö') << M::None;
        QTest::newRow("fr Q position types a") << QByteArray("fr") << 24u << uint(U'a') << M::None;
        // The digit on this key needs Shift in the French layout, so the row pins the lookup to
        // the unshifted level.
        QTest::newRow("fr 1 key types &") << QByteArray("fr") << 10u << uint(U'&') << M::None;
        // The expected letter is the Cyrillic U+0430, which looks like the Latin a (U+0061) but is
        // not equal to it.
        QTest::newRow("ru F position") << QByteArray("ru") << 41u << uint(U'а') << M::None;
    }
    void keycodesInANamedLayout()
    {
        QFETCH(QByteArray, layout);
        QFETCH(uint, keycode);
        QFETCH(uint, character);
        QFETCH(M, modifier);
        // Set before the reader is constructed, so the keymap it loads is the one this row names.
        qputenv("XKB_DEFAULT_LAYOUT", layout);
        XkbKeyLayout keys;
        const NativeKeyInfo info = keys.lookup(keycode);
        QCOMPARE(uint(info.character), character);
        QCOMPARE(info.modifier, modifier);
    }

    void keysymsMapToLowerCaseCharactersOrNothing_data()
    {
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<uint>("character");
        QTest::addColumn<M>("modifier");
        QTest::newRow("capital letter") << uint(XKB_KEY_A) << uint(U'a') << M::None;
        QTest::newRow("capital umlaut") << uint(XKB_KEY_Adiaeresis) << uint(U'ä') << M::None;
        // A Unicode keysym is 0x01000000 plus the code point, so this one yields U+263A.
        QTest::newRow("Unicode keysym") << 0x0100263Au << uint(U'☺') << M::None;
        QTest::newRow("right Meta") << uint(XKB_KEY_Meta_R) << 0u << M::MetaRight;
        // Super and Meta share one modifier value, so both right-hand keysyms give MetaRight.
        QTest::newRow("right Super") << uint(XKB_KEY_Super_R) << 0u << M::MetaRight;
        QTest::newRow("right Alt") << uint(XKB_KEY_Alt_R) << 0u << M::AltRight;
        QTest::newRow("Tab") << uint(XKB_KEY_Tab) << 0u << M::None;
        QTest::newRow("Delete") << uint(XKB_KEY_Delete) << 0u << M::None;
        QTest::newRow("F1") << uint(XKB_KEY_F1) << 0u << M::None;
        QTest::newRow("no symbol") << uint(XKB_KEY_NoSymbol) << 0u << M::None;
    }
    void keysymsMapToLowerCaseCharactersOrNothing()
    {
        QFETCH(uint, keysym);
        QFETCH(uint, character);
        QFETCH(M, modifier);
        // Static call: no keymap is loaded, so the result does not depend on the layout.
        const NativeKeyInfo info = XkbKeyLayout::infoForKeysym(keysym);
        QCOMPARE(uint(info.character), character);
        QCOMPARE(info.modifier, modifier);
    }
};

// The guiless main creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestXkbKeyLayout)
#include "tst_xkb_key_layout.moc"

#include "key_event_translator.h"

#include "key_layout.h"
#include "logical_key.h"
#include "logical_key_ids.h"
#include "platform_backends.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace tallybird {

namespace {

platform::KeyLayout *s_testLayout = nullptr;

platform::KeyLayout *layout()
{
    if (s_testLayout)
        return s_testLayout;
    // Only the native platforms report scan codes that the layout can read (on Wayland the
    // evdev code + 8, which is the XKB keycode).
    const QString name = QGuiApplication::platformName();
    if (name != QLatin1String("xcb") && name != QLatin1String("windows") &&
        !name.startsWith(QLatin1String("wayland")))
        return nullptr;
    return platform::platformBackends().keyLayout.get();
}

qint64 modifierId(platform::NativeKeyInfo::Modifier modifier)
{
    using M = platform::NativeKeyInfo::Modifier;
    switch (modifier) {
    case M::ControlLeft: return keys::controlLeft;
    case M::ControlRight: return keys::controlRight;
    case M::ShiftLeft: return keys::shiftLeft;
    case M::ShiftRight: return keys::shiftRight;
    case M::AltLeft: return keys::altLeft;
    case M::AltRight: return keys::altRight;
    case M::MetaLeft: return keys::metaLeft;
    case M::MetaRight: return keys::metaRight;
    case M::None: break;
    }
    return 0;
}

} // namespace

HardwareKeyEvent KeyEventTranslator::translate(const QKeyEvent &event)
{
    HardwareKeyEvent out;
    if (event.type() == QEvent::KeyRelease)
        out.type = HardwareKeyEvent::Type::Up;
    else
        out.type = event.isAutoRepeat() ? HardwareKeyEvent::Type::Repeat
                                        : HardwareKeyEvent::Type::Down;

    const quint32 scanCode = event.nativeScanCode();
    qint64 logical = 0;
    if (scanCode != 0) {
        out.physicalKey = scanCode;
        if (platform::KeyLayout *keyLayout = layout()) {
            const platform::NativeKeyInfo info = keyLayout->lookup(scanCode);
            if (info.modifier != platform::NativeKeyInfo::Modifier::None)
                logical = modifierId(info.modifier);
            else if (info.character != 0)
                logical = info.character;
        }
    } else {
        out.physicalKey = syntheticPhysicalBit | quint32(event.key());
    }
    // Keys the layout does not type a character with (Escape, arrows, function keys), and
    // every key when no layout can be read.
    out.logicalKey = logical != 0 ? logical : LogicalKey::fromQtKey(event.key()).id();
    return out;
}

void KeyEventTranslator::setLayoutForTesting(platform::KeyLayout *keyLayout)
{
    s_testLayout = keyLayout;
}

} // namespace tallybird

#pragma once

// What a physical key means in the current keyboard layout.

#include <QtGlobal>

namespace tallybird::platform {

struct NativeKeyInfo
{
    enum class Modifier {
        None,
        ControlLeft,
        ControlRight,
        ShiftLeft,
        ShiftRight,
        AltLeft,
        AltRight,
        MetaLeft,
        MetaRight,
    };

    // The character the key types without Shift (shift level 0 of the active layout group),
    // lower-cased; 0 when the key types no printable character.
    char32_t character = 0;
    Modifier modifier = Modifier::None;
};

class KeyLayout
{
public:
    virtual ~KeyLayout() = default;

    // `nativeScanCode` is what the toolkit reports for a key event: the X keycode on X11, the
    // hardware scan code on Windows. Answers an empty info when the code is unknown or the
    // layout cannot be read.
    virtual NativeKeyInfo lookup(quint32 nativeScanCode) = 0;
};

} // namespace tallybird::platform

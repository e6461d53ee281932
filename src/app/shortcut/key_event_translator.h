#pragma once

// Turns the toolkit's key events into HardwareKeyEvents of our key model. On X11 and Windows
// the physical key is the native scan code (the X keycode, the hardware scan code) and the
// logical key comes from the current keyboard layout; events without a scan code (the
// offscreen platform, synthesized events) fall back to ids derived from the Qt key code, so
// they are deterministic.

#include "hardware_key_event.h"

#include <memory>

class QKeyEvent;

namespace tallybird {

namespace platform {
class KeyLayout;
}

class KeyEventTranslator
{
public:
    static HardwareKeyEvent translate(const QKeyEvent &event);

    // Physical key ids made up for events that carry no scan code: this bit plus the Qt key.
    static constexpr quint64 syntheticPhysicalBit = quint64(1) << 40;

    // Replaces the layout (tests); nullptr restores the platform's.
    static void setLayoutForTesting(platform::KeyLayout *layout);
};

} // namespace tallybird

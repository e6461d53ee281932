#pragma once

// System-wide hotkey registration. A backend grabs one physical key with a set of modifiers
// so that it fires whichever application has the keyboard focus. Keys are USB HID usages of
// the keyboard page (0x00070004 is A); the backend translates them to the key codes of the
// keyboard layout in force when the registration is made.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tallybird::platform {

class HotkeyGrabber
{
public:
    using Handle = std::uint64_t;

    struct Modifiers
    {
        bool alt = false;
        bool shift = false;
        bool control = false;
        bool meta = false;
    };

    virtual ~HotkeyGrabber() = default;

    // Registers `hidUsage` with `modifiers`. `onPressed` runs on the UI thread once per press
    // (key releases and auto-repeat do not run it). Answers no handle when the key has no
    // code in the current layout or the system refuses the combination (for example because
    // another application holds it); a refused registration leaves nothing grabbed.
    virtual std::optional<Handle> create(std::uint32_t hidUsage, Modifiers modifiers,
                                         std::function<void()> onPressed) = 0;

    // Releases a registration. Unknown or already released handles are ignored.
    virtual void dispose(Handle handle) = 0;

    // The backend of the platform this build targets (X11 or Windows). Never null: without a
    // usable display it answers every create with no handle, and so it does in a Wayland
    // session without the GlobalShortcuts portal, where no program may grab keys (see route()).
    static std::unique_ptr<HotkeyGrabber> createPlatform();

    // How a global hotkey reaches us on this desktop.
    enum class Route {
        systemGrab,     // the recorded combination is grabbed system-wide (X11, Windows)
        desktopPortal,  // offered to the desktop's GlobalShortcuts portal, which picks the key
        desktopBinding, // the desktop owns the keys: the user binds one to `tallybird --toggle`
    };
    static Route route();
};

} // namespace tallybird::platform

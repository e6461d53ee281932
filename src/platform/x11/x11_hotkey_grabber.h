#pragma once

// Global hotkeys on X11: passive key grabs on the root window, made on a connection of their
// own so that presses arrive here whatever Qt platform plugin runs the UI.

#include "hotkey_grabber.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct xcb_connection_t;
class QSocketNotifier;

namespace tallybird::platform {

class X11HotkeyGrabber final : public QObject, public HotkeyGrabber
{
public:
    // Connects to `displayName` (the DISPLAY environment variable when empty). Without a
    // display every create answers no handle.
    explicit X11HotkeyGrabber(const QByteArray &displayName = {}, QObject *parent = nullptr);
    ~X11HotkeyGrabber() override;

    bool isConnected() const;

    std::optional<Handle> create(std::uint32_t hidUsage, Modifiers modifiers,
                                 std::function<void()> onPressed) override;
    void dispose(Handle handle) override;

private:
    struct Registration
    {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;         // the required X modifier mask
        std::vector<std::uint16_t> grabbed;  // every mask actually grabbed
        std::function<void()> onPressed;
        bool down = false;
        std::uint32_t lastReleaseTime = 0;
    };

    struct KeyboardInfo
    {
        std::uint16_t ignoredMask = 0; // Caps Lock, Num Lock and Scroll Lock
        std::uint16_t numLockMask = 0;
        std::uint16_t scrollLockMask = 0;
    };

    std::uint8_t keycodeForKeysym(std::uint32_t keysym) const;
    KeyboardInfo readKeyboardInfo() const;
    void ungrab(std::uint8_t keycode, const std::vector<std::uint16_t> &masks);
    void drainEvents();
    void onKeyPress(std::uint8_t keycode, std::uint16_t state);
    void onKeyRelease(std::uint8_t keycode, std::uint32_t time);

    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    QSocketNotifier *m_notifier = nullptr;
    std::uint16_t m_ignoredMask = 0;
    std::map<Handle, Registration> m_registrations;
    Handle m_nextHandle = 1;
};

} // namespace tallybird::platform

#pragma once

// The XKB keyboard map as the shortcuts see it, shared by the Linux backends: what a keysym
// means for a key (a modifier, a character or neither), and the keyboard layout of the
// environment compiled with xkbcommon, which the Wayland backends read keys through (the X11
// backends ask the X server for the keysym, x11_key_layout.h).

#include "key_layout.h"

struct xkb_context;
struct xkb_keymap;

namespace tallybird::platform {

class XkbKeyLayout final : public KeyLayout
{
public:
    // The layout named by XKB_DEFAULT_* (else us). A key event's native scan code on Wayland
    // is the evdev code + 8, which is the XKB keycode.
    XkbKeyLayout();
    ~XkbKeyLayout() override;
    XkbKeyLayout(const XkbKeyLayout &) = delete;
    XkbKeyLayout &operator=(const XkbKeyLayout &) = delete;

    // The keysym at shift level 0 of the key's first layout, mapped by infoForKeysym.
    NativeKeyInfo lookup(quint32 nativeScanCode) override;

    // The mapping from a keysym to key info, without a keymap (the X11 layout uses it too).
    static NativeKeyInfo infoForKeysym(quint32 keysym);

private:
    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
};

} // namespace tallybird::platform

/*
 * Turns a native key code into a side-specific modifier or a lower-case character. The lookup asks
 * the X server for the keysym at shift level 0 of the active group, then passes it to a static
 * mapping that needs no server. A default result means the code has no usable symbol.
 */
#include "x11_key_layout.h"

#include "x11_connection.h"

#include <QChar>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace tallybird::platform {

X11KeyLayout::X11KeyLayout(std::shared_ptr<X11Connection> connection) : m_x(std::move(connection))
{
}

NativeKeyInfo X11KeyLayout::infoForKeysym(unsigned long keysym)
{
    using M = NativeKeyInfo::Modifier;
    NativeKeyInfo info;
    switch (keysym) {
    case XK_Control_L: info.modifier = M::ControlLeft; return info;
    case XK_Control_R: info.modifier = M::ControlRight; return info;
    case XK_Shift_L: info.modifier = M::ShiftLeft; return info;
    case XK_Shift_R: info.modifier = M::ShiftRight; return info;
    case XK_Alt_L: info.modifier = M::AltLeft; return info;
    case XK_Alt_R: info.modifier = M::AltRight; return info;
    case XK_Meta_L:
    case XK_Super_L: info.modifier = M::MetaLeft; return info;
    case XK_Meta_R:
    case XK_Super_R: info.modifier = M::MetaRight; return info;
    default: break;
    }
    // A keysym with no character gives 0, which the range check below drops together with the
    // control characters.
    const char32_t code = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
    // Escape, Return, Tab, Delete and the like have control-character equivalents; they are
    // not character keys.
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0))
        return info;
    // Case is folded, so XK_A (U+0041) is stored as U+0061.
    info.character = QChar::toLower(code);
    return info;
}

NativeKeyInfo X11KeyLayout::lookup(quint32 nativeScanCode)
{
    Display *dpy = m_x->display();
    // X key codes run from 8 to 255, so the cast to the one-byte KeyCode below loses nothing.
    if (!dpy || nativeScanCode < 8 || nativeScanCode > 255)
        return {};
    XkbStateRec state{};
    unsigned int group = 0;
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success)
        group = state.group;
    KeySym keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(nativeScanCode), group, 0);
    // A key without a symbol in the active group is retried in group 0, where the symbol may be
    // defined.
    if (keysym == NoSymbol && group != 0)
        keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(nativeScanCode), 0, 0);
    if (keysym == NoSymbol)
        return {};
    return infoForKeysym(keysym);
}

} // namespace tallybird::platform

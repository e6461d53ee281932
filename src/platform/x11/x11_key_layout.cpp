#include "x11_key_layout.h"

#include "x11_connection.h"
#include "xkb_key_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tallybird::platform {

X11KeyLayout::X11KeyLayout(std::shared_ptr<X11Connection> connection) : m_x(std::move(connection))
{
}

NativeKeyInfo X11KeyLayout::lookup(quint32 nativeScanCode)
{
    Display *dpy = m_x->display();
    if (!dpy || nativeScanCode < 8 || nativeScanCode > 255)
        return {};
    XkbStateRec state{};
    unsigned int group = 0;
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success)
        group = state.group;
    KeySym keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(nativeScanCode), group, 0);
    if (keysym == NoSymbol && group != 0)
        keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(nativeScanCode), 0, 0);
    if (keysym == NoSymbol)
        return {};
    return XkbKeyLayout::infoForKeysym(static_cast<quint32>(keysym));
}

} // namespace tallybird::platform

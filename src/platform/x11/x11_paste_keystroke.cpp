#include "x11_paste_keystroke.h"

#include "terminal_window_classes.h"
#include "x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace tallybird::platform {

X11PasteKeystroke::X11PasteKeystroke(std::shared_ptr<X11Connection> connection)
    : m_x(std::move(connection))
{
}

TerminalPaste X11PasteKeystroke::terminalPasteOf(NativeWindow target)
{
    Display *dpy = m_x->display();
    if (!dpy || target == 0)
        return TerminalPaste::none;
    XClassHint hint{};
    bool found = false;
    m_x->withErrorTrap([&] { found = XGetClassHint(dpy, target, &hint) != 0; });
    if (!found)
        return TerminalPaste::none;
    const QString instanceName = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    const QString className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return terminalPasteForWindowClass(instanceName, className);
}

PasteRoute X11PasteKeystroke::routeFor(NativeWindow target)
{
    const TerminalPaste paste = terminalPasteOf(target);
    return {paste != TerminalPaste::none, paste == TerminalPaste::shiftInsert};
}

QString X11PasteKeystroke::sendPaste(NativeWindow target)
{
    Display *dpy = m_x->display();
    if (!dpy)
        return m_x->lastError();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor))
        return QStringLiteral("The X server has no XTest extension; cannot send the paste keystroke.");

    // The chord, modifiers first. A terminal hands Ctrl+V to its program as the control
    // character ^V (which a shell then takes as "insert the next key literally"), so terminals
    // get their own paste key; xterm and rxvt bind none to CLIPBOARD and paste PRIMARY on
    // Shift+Insert, which the caller has filled (see routeFor).
    std::vector<KeySym> chord;
    switch (terminalPasteOf(target)) {
    case TerminalPaste::none:
        chord = {XK_Control_L, XK_v};
        break;
    case TerminalPaste::controlShiftV:
        chord = {XK_Control_L, XK_Shift_L, XK_v};
        break;
    case TerminalPaste::shiftInsert:
        chord = {XK_Shift_L, XK_Insert};
        break;
    }
    std::vector<KeyCode> keys;
    for (KeySym sym : chord) {
        const KeyCode key = XKeysymToKeycode(dpy, sym);
        if (key == 0)
            return QStringLiteral("The keyboard map has no %1 key; nothing was typed.")
                .arg(QString::fromLatin1(XKeysymToString(sym)));
        keys.push_back(key);
    }

    // A modifier the user still holds (say Shift, or Alt from a shortcut) would change the
    // chord into another command. Such keys get a synthetic release first; they are not
    // pressed again afterwards, so none can be left stuck down.
    char keymap[32] = {};
    XQueryKeymap(dpy, keymap);
    XModifierKeymap *modifiers = XGetModifierMapping(dpy);
    if (modifiers) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode key = modifiers->modifiermap[i];
            if (key != 0 && (keymap[key / 8] & (1 << (key % 8))))
                XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        }
        XFreeModifiermap(modifiers);
    }

    for (KeyCode key : keys)
        XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XFlush(dpy);
    return {};
}

} // namespace tallybird::platform

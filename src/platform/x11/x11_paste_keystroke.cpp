/*
 * Types a paste chord through XTest: Control+V, or Control+Shift+V when the target's window class
 * is that of a terminal. Held modifiers are released first, then the chord is pressed and let go.
 * The events go to whatever has the focus, since the target serves only to choose the chord. An
 * empty string means the events were sent, otherwise the text is the error.
 */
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

// Runs under the error trap because the window may vanish before the query; a window without a
// class hint counts as no terminal.
bool X11PasteKeystroke::targetIsTerminal(NativeWindow target)
{
    Display *dpy = m_x->display();
    XClassHint hint{};
    bool found = false;
    m_x->withErrorTrap([&] { found = XGetClassHint(dpy, target, &hint) != 0; });
    if (!found)
        return false;
    const QString instanceName = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    const QString className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    // Xlib allocated both strings and the QStrings hold copies, so they can be freed before the
    // comparison.
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return isTerminalWindowClass(instanceName, className);
}

QString X11PasteKeystroke::sendPaste(NativeWindow target)
{
    Display *dpy = m_x->display();
    if (!dpy)
        return m_x->lastError();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor))
        return QStringLiteral("The X server has no XTest extension; cannot send the paste keystroke.");

    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(dpy, XK_v);
    // Shift is required even when the chord turns out not to use it.
    if (control == 0 || v == 0 || shift == 0)
        return QStringLiteral("The keyboard map has no Control, Shift or V key.");

    // A modifier the user still holds (say Shift, or Alt from a shortcut) would change the
    // chord into another command. Such keys get a synthetic release first; they are not
    // pressed again afterwards, so none can be left stuck down.
    char keymap[32] = {};
    XQueryKeymap(dpy, keymap);
    XModifierKeymap *modifiers = XGetModifierMapping(dpy);
    if (modifiers) {
        // The map holds max_keypermod slots for each of the 8 modifiers, with 0 in unused slots.
        // The keymap has one bit per key code: code 50 is byte 6, bit 2.
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode key = modifiers->modifiermap[i];
            if (key != 0 && (keymap[key / 8] & (1 << (key % 8))))
                XTestFakeKeyEvent(dpy, key, False, CurrentTime);
        }
        XFreeModifiermap(modifiers);
    }

    std::vector<KeyCode> chord{control};
    if (target != 0 && targetIsTerminal(target))
        chord.push_back(shift);
    chord.push_back(v);

    for (KeyCode key : chord)
        XTestFakeKeyEvent(dpy, key, True, CurrentTime);
    // Releasing in reverse order lets V go up while its modifiers are still down.
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XFlush(dpy);
    return {};
}

} // namespace tallybird::platform

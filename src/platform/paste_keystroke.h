#pragma once

// Sends the paste keystroke to whichever window has the keyboard focus, as if typed.

#include "native_window.h"

#include <QString>

namespace tallybird::platform {

// What the paste keystroke for a window will do, so that the caller can prepare for it.
struct PasteRoute
{
    // The window is a terminal: it pastes text only, typed as input to the program inside.
    bool terminal = false;
    // The keystroke pastes the PRIMARY selection instead of the CLIPBOARD (Shift+Insert in
    // xterm and rxvt): the entry must be put there before the keystroke is sent.
    bool readsPrimarySelection = false;
    bool operator==(const PasteRoute &) const = default;
};

class PasteKeystroke
{
public:
    virtual ~PasteKeystroke() = default;

    // Which route sendPaste takes for `target` (see terminal_window_classes.h). The default
    // knows no terminals.
    virtual PasteRoute routeFor(NativeWindow /*target*/) { return {}; }

    // Ctrl+V, or the terminal's own paste key when `target` is a terminal (routeFor). `target`
    // must already have the focus. Answers an error text, empty on success.
    virtual QString sendPaste(NativeWindow target) = 0;

    // Whether this desktop lets us type into another program at all (false on a Wayland
    // compositor without a virtual keyboard: KDE without the grant, for one).
    virtual bool available() const { return true; }
};

} // namespace tallybird::platform

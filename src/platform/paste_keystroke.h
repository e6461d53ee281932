#pragma once

// Sends the paste keystroke to whichever window has the keyboard focus, as if typed.

#include "native_window.h"

#include <QString>

namespace tallybird::platform {

class PasteKeystroke
{
public:
    virtual ~PasteKeystroke() = default;

    // Ctrl+V, or Ctrl+Shift+V when `target` is a terminal (see terminal_window_classes.h).
    // `target` must already have the focus. Answers an error text, empty on success.
    virtual QString sendPaste(NativeWindow target) = 0;

    // Whether this desktop lets us type into another program at all (false on a Wayland
    // compositor without a virtual keyboard: KDE without the grant, for one).
    virtual bool available() const { return true; }
};

} // namespace tallybird::platform

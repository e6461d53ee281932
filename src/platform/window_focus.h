#pragma once

// Which top-level window has the keyboard focus, and handing the focus to one.

#include "native_window.h"

#include <QString>

namespace tallybird::platform {

class WindowFocus
{
public:
    virtual ~WindowFocus() = default;

    // The top-level window that currently has the keyboard focus (the application window
    // itself, not a frame or child), or 0 when none or when the windowing system is absent.
    virtual NativeWindow focusedWindow() = 0;

    // Raises `window` and gives it the keyboard focus. With a window manager this is a request
    // to the manager (which performs it asynchronously); without one the focus is set
    // directly. Answers an error text, empty when the request was made.
    virtual QString activate(NativeWindow window) = 0;

    // Whether `window` still exists and is shown (only such a window can take the focus).
    virtual bool exists(NativeWindow window) = 0;
};

} // namespace tallybird::platform

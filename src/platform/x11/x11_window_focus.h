/*
 * Finds the focused client window, asks for another to be activated and checks that a window is
 * still viewable, over an X connection held by shared pointer.
 */
#pragma once

#include "window_focus.h"

#include <memory>

namespace tallybird::platform {

class X11Connection;

class X11WindowFocus final : public WindowFocus
{
public:
    explicit X11WindowFocus(std::shared_ptr<X11Connection> connection);

    NativeWindow focusedWindow() override;
    QString activate(NativeWindow window) override;
    bool exists(NativeWindow window) override;

private:
    NativeWindow clientWindowOf(NativeWindow window);

    std::shared_ptr<X11Connection> m_x;
};

} // namespace tallybird::platform

#pragma once

#include "paste_keystroke.h"
#include "terminal_window_classes.h"

#include <memory>

namespace tallybird::platform {

class X11Connection;

// Types the paste chord with the XTest extension, so the target sees real key events: Ctrl+V,
// or a terminal's own paste key by its WM_CLASS (terminal_window_classes.h).
class X11PasteKeystroke final : public PasteKeystroke
{
public:
    explicit X11PasteKeystroke(std::shared_ptr<X11Connection> connection);

    PasteRoute routeFor(NativeWindow target) override;
    QString sendPaste(NativeWindow target) override;

private:
    // By the window's WM_CLASS; `none` for a window without one or that is gone.
    TerminalPaste terminalPasteOf(NativeWindow target);

    std::shared_ptr<X11Connection> m_x;
};

} // namespace tallybird::platform

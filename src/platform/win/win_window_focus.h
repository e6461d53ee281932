/*
 * Passes Win32 window handles through as NativeWindow values and keeps no state between calls.
 */
#pragma once

#include "window_focus.h"

namespace tallybird::platform {

class WinWindowFocus final : public WindowFocus
{
public:
    NativeWindow focusedWindow() override;
    QString activate(NativeWindow window) override;
    bool exists(NativeWindow window) override;
};

} // namespace tallybird::platform

#include "win_window_focus.h"

#include <windows.h>

namespace tallybird::platform {

NativeWindow WinWindowFocus::focusedWindow()
{
    HWND window = GetForegroundWindow();
    if (!window)
        return 0;
    return reinterpret_cast<NativeWindow>(GetAncestor(window, GA_ROOTOWNER));
}

QString WinWindowFocus::activate(NativeWindow window)
{
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!exists(window))
        return QStringLiteral("The window to focus no longer exists.");
    if (IsIconic(hwnd))
        ShowWindow(hwnd, SW_RESTORE);
    // The foreground lock lets a process bring a window forward only while it has recent
    // input; attaching to the foreground thread's input queue lifts it for this call.
    const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD ownThread = GetCurrentThreadId();
    const bool attached = foregroundThread != ownThread &&
                          AttachThreadInput(ownThread, foregroundThread, TRUE);
    const bool ok = SetForegroundWindow(hwnd) != 0;
    SetFocus(hwnd);
    if (attached)
        AttachThreadInput(ownThread, foregroundThread, FALSE);
    return ok ? QString() : QStringLiteral("Windows refused to bring the window to the foreground.");
}

bool WinWindowFocus::exists(NativeWindow window)
{
    HWND hwnd = reinterpret_cast<HWND>(window);
    return window != 0 && IsWindow(hwnd) && IsWindowVisible(hwnd);
}

} // namespace tallybird::platform

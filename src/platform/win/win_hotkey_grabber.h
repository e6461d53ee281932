#pragma once

// Global hotkeys on Windows: RegisterHotKey on the UI thread, WM_HOTKEY read by a native
// event filter.

#include "hotkey_grabber.h"

#include <QAbstractNativeEventFilter>

#include <functional>
#include <map>

namespace tallybird::platform {

class WinHotkeyGrabber final : public HotkeyGrabber, public QAbstractNativeEventFilter
{
public:
    WinHotkeyGrabber();
    ~WinHotkeyGrabber() override;

    std::optional<Handle> create(std::uint32_t hidUsage, Modifiers modifiers,
                                 std::function<void()> onPressed) override;
    void dispose(Handle handle) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    std::map<int, std::function<void()>> m_handlers; // by hotkey id
    int m_nextId = 1;
};

} // namespace tallybird::platform

#include "win_hotkey_grabber.h"

#include <QCoreApplication>
#include <QTimer>

#include <windows.h>

namespace tallybird::platform {

namespace {

// The virtual key of the character a keyboard-page usage stands for: 'A' to 'Z' and '0' to
// '9' name the key producing that character in the current layout. 0 for any other key.
UINT virtualKeyForUsage(std::uint32_t usage)
{
    if ((usage & 0xFFFF0000u) != 0x00070000u)
        return 0;
    const std::uint32_t id = usage & 0xFFFFu;
    if (id >= 0x04 && id <= 0x1D)
        return 'A' + (id - 0x04);
    if (id >= 0x1E && id <= 0x26)
        return '1' + (id - 0x1E);
    if (id == 0x27)
        return '0';
    return 0;
}

} // namespace

std::unique_ptr<HotkeyGrabber> HotkeyGrabber::createPlatform()
{
    return std::make_unique<WinHotkeyGrabber>();
}

HotkeyGrabber::Route HotkeyGrabber::route()
{
    return Route::systemGrab;
}

WinHotkeyGrabber::WinHotkeyGrabber()
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WinHotkeyGrabber::~WinHotkeyGrabber()
{
    for (const auto &[id, handler] : m_handlers)
        UnregisterHotKey(nullptr, id);
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

std::optional<HotkeyGrabber::Handle> WinHotkeyGrabber::create(std::uint32_t hidUsage, Modifiers modifiers,
                                                              std::function<void()> onPressed)
{
    const UINT vk = virtualKeyForUsage(hidUsage);
    if (vk == 0 || MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) == 0)
        return std::nullopt;
    UINT flags = MOD_NOREPEAT; // one WM_HOTKEY per press
    if (modifiers.alt)
        flags |= MOD_ALT;
    if (modifiers.shift)
        flags |= MOD_SHIFT;
    if (modifiers.control)
        flags |= MOD_CONTROL;
    if (modifiers.meta)
        flags |= MOD_WIN;
    const int id = m_nextId++;
    if (!RegisterHotKey(nullptr, id, flags, vk))
        return std::nullopt; // held by another application
    m_handlers.emplace(id, std::move(onPressed));
    return Handle(id);
}

void WinHotkeyGrabber::dispose(Handle handle)
{
    const auto it = m_handlers.find(int(handle));
    if (it == m_handlers.end())
        return;
    UnregisterHotKey(nullptr, it->first);
    m_handlers.erase(it);
}

bool WinHotkeyGrabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "windows_dispatcher_MSG" && eventType != "windows_generic_MSG")
        return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_HOTKEY)
        return false;
    const auto it = m_handlers.find(int(msg->wParam));
    if (it == m_handlers.end())
        return false;
    // Run outside the native dispatch: the handler may register or dispose hotkeys.
    QTimer::singleShot(0, QCoreApplication::instance(), [handler = it->second] {
        if (handler)
            handler();
    });
    return true;
}

} // namespace tallybird::platform

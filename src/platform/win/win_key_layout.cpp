/*
 * Turns a scan code into either a modifier side or a lower-case character, using the layout of
 * whichever window is in front. An empty result means the key is neither.
 */
#include "win_key_layout.h"

#include <QChar>

#include <windows.h>

namespace tallybird::platform {

NativeKeyInfo WinKeyLayout::lookup(quint32 nativeScanCode)
{
    using M = NativeKeyInfo::Modifier;
    NativeKeyInfo info;
    if (nativeScanCode == 0)
        return info;
    // Windows keeps a layout per thread, so our own thread's could differ from the one being typed
    // in.
    HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    // Extended keys (right Ctrl, right Alt) carry 0xE0 in the high byte.
    const UINT scan = (nativeScanCode & 0xff) | ((nativeScanCode & 0x100) ? 0xe000 : 0);
    // The EX mapping tells left from right: 0x11d becomes 0xe01d and gives VK_RCONTROL, while 0x1d
    // gives VK_LCONTROL.
    const UINT vk = MapVirtualKeyExW(scan, MAPVK_VSC_TO_VK_EX, layout);
    switch (vk) {
    case VK_LCONTROL: info.modifier = M::ControlLeft; return info;
    case VK_RCONTROL: info.modifier = M::ControlRight; return info;
    case VK_LSHIFT: info.modifier = M::ShiftLeft; return info;
    case VK_RSHIFT: info.modifier = M::ShiftRight; return info;
    case VK_LMENU: info.modifier = M::AltLeft; return info;
    case VK_RMENU: info.modifier = M::AltRight; return info;
    case VK_LWIN: info.modifier = M::MetaLeft; return info;
    case VK_RWIN: info.modifier = M::MetaRight; return info;
    default: break;
    }
    // MAPVK_VK_TO_CHAR gives the unshifted character; dead keys set the top bit.
    const UINT mapped = MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, layout);
    // Clearing the top bit keeps a dead key's own character: 0x8000005e becomes 0x5e.
    const char32_t code = mapped & 0x7fffffff;
    if (code < 0x20 || code == 0x7f)
        return info;
    // Letters are mapped to their capitals, hence the lowering.
    info.character = QChar::toLower(code);
    return info;
}

} // namespace tallybird::platform

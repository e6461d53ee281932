#include "xkb_key_layout.h"

#include <QChar>

#include <xkbcommon/xkbcommon.h>

namespace tallybird::platform {

XkbKeyLayout::XkbKeyLayout()
{
    m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (m_context)
        m_keymap = xkb_keymap_new_from_names(m_context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

XkbKeyLayout::~XkbKeyLayout()
{
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
}

NativeKeyInfo XkbKeyLayout::lookup(quint32 nativeScanCode)
{
    if (!m_keymap || nativeScanCode < xkb_keymap_min_keycode(m_keymap) ||
        nativeScanCode > xkb_keymap_max_keycode(m_keymap))
        return {};
    const xkb_keysym_t *syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap, nativeScanCode, 0, 0, &syms) < 1)
        return {};
    return infoForKeysym(syms[0]);
}

NativeKeyInfo XkbKeyLayout::infoForKeysym(quint32 keysym)
{
    using M = NativeKeyInfo::Modifier;
    NativeKeyInfo info;
    switch (keysym) {
    case XKB_KEY_Control_L: info.modifier = M::ControlLeft; return info;
    case XKB_KEY_Control_R: info.modifier = M::ControlRight; return info;
    case XKB_KEY_Shift_L: info.modifier = M::ShiftLeft; return info;
    case XKB_KEY_Shift_R: info.modifier = M::ShiftRight; return info;
    case XKB_KEY_Alt_L: info.modifier = M::AltLeft; return info;
    case XKB_KEY_Alt_R: info.modifier = M::AltRight; return info;
    case XKB_KEY_Meta_L:
    case XKB_KEY_Super_L: info.modifier = M::MetaLeft; return info;
    case XKB_KEY_Meta_R:
    case XKB_KEY_Super_R: info.modifier = M::MetaRight; return info;
    default: break;
    }
    const char32_t code = xkb_keysym_to_utf32(keysym);
    // Escape, Return, Tab, Delete and the like have control-character equivalents; they are
    // not character keys.
    if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0))
        return info;
    info.character = QChar::toLower(code);
    return info;
}

} // namespace tallybird::platform

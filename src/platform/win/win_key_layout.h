#pragma once

#include "key_layout.h"

namespace tallybird::platform {

// Reads the foreground keyboard layout: scan code → virtual key → the character typed without
// any modifier.
class WinKeyLayout final : public KeyLayout
{
public:
    NativeKeyInfo lookup(quint32 nativeScanCode) override;
};

} // namespace tallybird::platform

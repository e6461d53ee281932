#pragma once

#include "paste_keystroke.h"

namespace tallybird::platform {

// Types Ctrl+V with SendInput. Windows terminals (console host, Windows Terminal) accept it.
class WinPasteKeystroke final : public PasteKeystroke
{
public:
    QString sendPaste(NativeWindow target) override;
};

} // namespace tallybird::platform

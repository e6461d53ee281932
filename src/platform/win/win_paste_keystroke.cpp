/*
 * Sends the paste chord to whichever window has the focus; the target argument is ignored, so the
 * caller must activate the window first.
 */
#include "win_paste_keystroke.h"

#include <windows.h>

namespace tallybird::platform {

QString WinPasteKeystroke::sendPaste(NativeWindow)
{
    INPUT inputs[4] = {};
    const WORD keys[2] = {VK_CONTROL, 'V'};
    for (int i = 0; i < 2; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = keys[i];
        // Filling from both ends nests the keys: Ctrl down, V down, V up, Ctrl up.
        inputs[3 - i].type = INPUT_KEYBOARD;
        inputs[3 - i].ki.wVk = keys[i];
        inputs[3 - i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    const UINT sent = SendInput(4, inputs, sizeof(INPUT));
    return sent == 4 ? QString()
                     : QStringLiteral("Windows blocked the paste keystroke (SendInput sent %1 of 4).")
                           .arg(sent);
}

} // namespace tallybird::platform

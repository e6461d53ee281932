/*
 * Assembles the Windows implementations into one PlatformBackends value, which is handed to the
 * caller. The session functions have fixed answers here, since there is no display server to
 * choose between.
 */
#include "platform_backends.h"

#include "win_file_list_clipboard.h"
#include "win_key_layout.h"
#include "win_paste_keystroke.h"
#include "win_window_focus.h"

namespace tallybird::platform {

PlatformBackends createPlatformBackends()
{
    PlatformBackends backends;
    backends.windowFocus = std::make_unique<WinWindowFocus>();
    backends.pasteKeystroke = std::make_unique<WinPasteKeystroke>();
    backends.keyLayout = std::make_unique<WinKeyLayout>();
    backends.fileListClipboard = std::make_unique<WinFileListClipboard>();
    return backends;
}

} // namespace tallybird::platform

namespace tallybird::platform {

// Does nothing, so it may be called at any time.
void selectSessionBackend() {}

bool waylandSession() { return false; }

} // namespace tallybird::platform

/*
 * Builds the X11 platform backends: window focus, paste keystroke and key layout get one shared
 * X11Connection, which lives at least as long as a backend holds its pointer, while the file-list
 * clipboard is made without it.
 */
#include "platform_backends.h"

#include "x11_connection.h"
#include "x11_file_list_clipboard.h"
#include "x11_key_layout.h"
#include "x11_paste_keystroke.h"
#include "x11_window_focus.h"

namespace tallybird::platform {

PlatformBackends createPlatformBackends()
{
    auto connection = std::make_shared<X11Connection>();
    PlatformBackends backends;
    backends.windowFocus = std::make_unique<X11WindowFocus>(connection);
    backends.pasteKeystroke = std::make_unique<X11PasteKeystroke>(connection);
    backends.keyLayout = std::make_unique<X11KeyLayout>(connection);
    backends.fileListClipboard = std::make_unique<X11FileListClipboard>();
    return backends;
}

} // namespace tallybird::platform

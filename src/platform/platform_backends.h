#pragma once

// The backends of the running platform. Which implementation is compiled in is decided in
// src/platform/CMakeLists.txt alone.

#include "clipboard_owner.h"
#include "file_list_clipboard.h"
#include "key_layout.h"
#include "paste_keystroke.h"
#include "window_focus.h"

#include <memory>

namespace tallybird::platform {

struct PlatformBackends
{
    std::unique_ptr<WindowFocus> windowFocus;
    std::unique_ptr<PasteKeystroke> pasteKeystroke;
    std::unique_ptr<KeyLayout> keyLayout;
    std::unique_ptr<FileListClipboard> fileListClipboard;
    // Set in the Wayland set only; null means the toolkit's clipboard.
    std::unique_ptr<ClipboardOwner> clipboardOwner;
};

PlatformBackends createPlatformBackends();

// Decides once which desktop backends serve this session (on Linux: Wayland or X11, see
// src/platform/wayland/client/session_backend.h; the set is built in
// linux/linux_backends.cpp), prints the choice, and points Qt at the matching platform plugin
// unless QT_QPA_PLATFORM is set already. Call before the QApplication is created.
void selectSessionBackend();

// Whether the Wayland set serves this session (always false on Windows).
bool waylandSession();

} // namespace tallybird::platform

namespace tallybird::platform {

// The process's one set of backends, created on first use (UI thread only).
PlatformBackends &platformBackends();

} // namespace tallybird::platform

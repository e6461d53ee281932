#pragma once

// The backends of the running platform. Which implementation is compiled in is decided in
// src/platform/CMakeLists.txt alone.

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
};

PlatformBackends createPlatformBackends();

} // namespace tallybird::platform

namespace tallybird::platform {

// The process's one set of backends, created on first use (UI thread only).
PlatformBackends &platformBackends();

} // namespace tallybird::platform

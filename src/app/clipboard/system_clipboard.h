#pragma once

// The system clipboard as the history manager sees it: read the current contents as a list
// of item readers, and write an empty text (the flush when monitoring stops). One adapter per
// platform; CMake picks which one createSystemClipboard() builds.

#include "clipboard_item_reader.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace tallybird {

struct ClipboardContents
{
    // The owner marked the contents as not to be recorded (a password manager's copy).
    bool sensitive = false;
    std::vector<std::shared_ptr<ClipboardItemReader>> items;
};

class SystemClipboard
{
public:
    virtual ~SystemClipboard() = default;
    // None when the clipboard cannot be read at all (no reader); fails on a platform error.
    virtual QCoro::Task<std::optional<ClipboardContents>> read() = 0;
    // Puts one item holding an empty plain text on the clipboard; completes once written.
    virtual QCoro::Task<void> writeEmptyText() = 0;
};

// The platform's adapter (x11/system_clipboard_x11.cpp or win/system_clipboard_win.cpp).
std::unique_ptr<SystemClipboard> createSystemClipboard();

} // namespace tallybird

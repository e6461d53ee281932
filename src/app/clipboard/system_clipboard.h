#pragma once

// The system clipboard as the history manager sees it: which application a change came from,
// read the current contents as a list of item readers, and write an empty text (the flush when
// monitoring stops). One adapter per platform; CMake picks which one createSystemClipboard()
// builds.

#include "clipboard_item_reader.h"
#include "core_lib_errors.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallybird {

struct ClipboardContents
{
    // The owner marked the contents as not to be recorded (a password manager's copy).
    bool sensitive = false;
    std::vector<std::shared_ptr<ClipboardItemReader>> items;
};

// The application a change came from, as far as the platform can tell.
struct ClipboardSource
{
    QString application; // kept with the entry (X11: the WM_CLASS class); empty: unknown
    QStringList names;   // every name of it an ignore list may match: the application, the
                         // window's instance name, the executable's name
};

// The clipboard changed hands while one of its changes was being read. What was read may mix
// two owners' data (one of them perhaps a password manager's), so the change is dropped; the
// next owner's change is captured on its own.
class ClipboardOwnerChanged : public GenericException
{
public:
    ClipboardOwnerChanged()
        : GenericException(QStringLiteral("The clipboard changed while it was read"))
    {
    }
};

class SystemClipboard
{
public:
    virtual ~SystemClipboard() = default;
    // None when the clipboard cannot be read at all (no reader); fails on a platform error.
    virtual QCoro::Task<std::optional<ClipboardContents>> read() = 0;
    // Reads the contents of the change the core reported with `notice` (the monitor's text for
    // it). On X11 the notice names the owner and the time it took the clipboard, and every
    // read of the returned items comes from that owner or fails with ClipboardOwnerChanged.
    // Adapters whose notices say nothing more read the clipboard as it is.
    virtual QCoro::Task<std::optional<ClipboardContents>> read(const std::string &notice)
    {
        (void)notice;
        return read();
    }
    // The application behind the change the core reported with `notice`, found without
    // reading anything of the change: on X11 the owner window the notice names, on Windows the
    // clipboard's owner. Adapters that cannot tell (Wayland: data-control names no owner)
    // answer an unknown source.
    virtual ClipboardSource sourceOf(const std::string &notice)
    {
        (void)notice;
        return {};
    }
    // Puts one item holding an empty plain text on the clipboard; completes once written.
    virtual QCoro::Task<void> writeEmptyText() = 0;
};

// The platform's adapter (src/platform/x11/clipboard/system_clipboard_x11.cpp, which reads
// through the Wayland reader in a Wayland session, or
// src/platform/win/clipboard/system_clipboard_win.cpp).
std::unique_ptr<SystemClipboard> createSystemClipboard();

} // namespace tallybird

#pragma once

// Which application a clipboard change came from, told before anything of the change is read.
// On X11 by the selection owner window the change notice named (its WM_CLASS, the process
// behind it); on Windows by the clipboard owner window's process. Wayland's data-control
// names no owner, so there is no lookup there. The platform's SystemClipboard adapter holds
// the lookup and answers SystemClipboard::sourceOf with it.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tallybird::platform {

struct OwnerApplication
{
    QString windowClass;    // X11: the WM_CLASS class part ("Firefox"); empty elsewhere
    QString windowInstance; // X11: the WM_CLASS instance part ("Navigator")
    QString executable;     // the owning process's executable file name; on Windows without
                            // its ".exe", letter case as the file system has it ("Notepad++")

    // What the history shows and stores: the class, else the instance, else the executable;
    // empty when nothing is known.
    QString name() const
    {
        if (!windowClass.isEmpty())
            return windowClass;
        if (!windowInstance.isEmpty())
            return windowInstance;
        return executable;
    }
    // Every name an ignore list may match, the empty ones left out.
    QStringList names() const
    {
        QStringList out;
        for (const QString *n : {&windowClass, &windowInstance, &executable})
            if (!n->isEmpty() && !out.contains(*n))
                out.append(*n);
        return out;
    }
    bool isKnown() const { return !name().isEmpty(); }
};

class ClipboardSourceLookup
{
public:
    virtual ~ClipboardSourceLookup() = default;
    // The application behind `owner`: on X11 the CLIPBOARD owner window a change notice named,
    // or 0 for the window that owns it now; on Windows the clipboard's owner now (`owner` is
    // not used). Answers an empty record when it cannot be told (no such window any more, a
    // window without hints whose process is elsewhere). Runs on the UI thread and reads only
    // what the window system and the process table hold, never the clipboard.
    virtual OwnerApplication applicationOf(std::uint32_t owner) = 0;
};

} // namespace tallybird::platform

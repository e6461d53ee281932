#pragma once

// The Windows lookup of the application behind the clipboard: the owner window
// (GetClipboardOwner), its process (GetWindowThreadProcessId), and that process's image file
// (QueryFullProcessImageNameW on a handle opened with PROCESS_QUERY_LIMITED_INFORMATION,
// which a process of another user or an elevated one grants too). The executable is the
// file's base name without ".exe", in the file system's letter case: "Notepad++",
// "firefox". A program that put its data on the clipboard without an owner window (or whose
// process is gone) is unknown.

#include "clipboard_source.h"

namespace tallybird::platform {

class WinClipboardSource final : public ClipboardSourceLookup
{
public:
    OwnerApplication applicationOf(std::uint32_t owner) override;

    // The executable name for an image path as QueryFullProcessImageNameW gives it.
    static QString executableNameOf(const QString &imagePath);
};

} // namespace tallybird::platform

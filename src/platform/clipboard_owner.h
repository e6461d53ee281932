#pragma once

// Puts data on the system clipboard on the app's behalf. On X11 and Windows the toolkit's
// clipboard does it. On Wayland the toolkit's clipboard is refused without a recent input
// event of ours (a tray click, the hotkey with our window hidden, the flush when monitoring
// stops), so the Wayland set owns the clipboard through data-control instead. It also reads
// the clipboard's text and fills the primary selection for a terminal's paste key, which the
// toolkit can do there only while our window has the focus.

#include <QString>

#include <memory>
#include <optional>

class QMimeData;

namespace tallybird::platform {

// The clipboard's text as a program pasting it would get it.
struct ClipboardText
{
    std::optional<QString> text; // null: the clipboard offers no text (an image, nothing)
    QString error;               // not empty: the clipboard could not be read
};

class ClipboardOwner
{
public:
    virtual ~ClipboardOwner() = default;
    // Offers every format of `data` until another copy replaces it. Answers an error text,
    // empty once the clipboard holds the data.
    virtual QString setMimeData(std::unique_ptr<QMimeData> data) = 0;
    // The same for the primary selection (what a middle click, or Shift+Insert in xterm and
    // rxvt, pastes); the clipboard keeps what it holds.
    virtual QString setPrimarySelection(std::unique_ptr<QMimeData> data) = 0;
    // The text on the clipboard now, from whichever program owns it (ours or another's).
    virtual ClipboardText text() = 0;
};

} // namespace tallybird::platform

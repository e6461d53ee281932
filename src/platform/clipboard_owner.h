#pragma once

// Puts data on the system clipboard on the app's behalf. On X11 and Windows the toolkit's
// clipboard does it. On Wayland the toolkit's clipboard is refused without a recent input
// event of ours (a tray click, the hotkey with our window hidden, the flush when monitoring
// stops), so the Wayland set owns the clipboard through data-control instead.

#include <QString>

#include <memory>

class QMimeData;

namespace tallybird::platform {

class ClipboardOwner
{
public:
    virtual ~ClipboardOwner() = default;
    // Offers every format of `data` until another copy replaces it. Answers an error text,
    // empty once the clipboard holds the data.
    virtual QString setMimeData(std::unique_ptr<QMimeData> data) = 0;
};

} // namespace tallybird::platform

#pragma once

// Owns the Wayland clipboard (and, for a terminal's paste key, the primary selection) through
// data-control sources: no window, focus or input serial needed. A worker thread keeps the
// connection and serves the sources' data from memory to whoever pastes, until another copy
// replaces it; it also reads the clipboard's text from whoever owns it.

#include "clipboard_owner.h"

#include <memory>

namespace tallybird::platform {

class WaylandClipboardOwner final : public ClipboardOwner
{
public:
    WaylandClipboardOwner();
    ~WaylandClipboardOwner() override;
    QString setMimeData(std::unique_ptr<QMimeData> data) override;
    QString setPrimarySelection(std::unique_ptr<QMimeData> data) override;
    ClipboardText text() override;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace tallybird::platform

#pragma once

// Owns the Wayland clipboard through a data-control source: no window, focus or input serial
// needed. A worker thread keeps the connection and serves the source's data from memory to
// whoever pastes, until another copy replaces it.

#include "clipboard_owner.h"

#include <memory>

namespace tallybird::platform {

class WaylandClipboardOwner final : public ClipboardOwner
{
public:
    WaylandClipboardOwner();
    ~WaylandClipboardOwner() override;
    QString setMimeData(std::unique_ptr<QMimeData> data) override;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace tallybird::platform

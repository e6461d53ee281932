#pragma once

// The clipboard on a Wayland compositor that offers data-control (wlroots desktops, KDE):
// a private connection on the monitor's thread sees every copy without a window or focus.
// Notices are "<sequence> offer" for a new owner and "<sequence> none" when the clipboard was
// cleared or its owner quit (on Wayland the contents go with their owner).

#include "clipboard_monitor.h"

#include <thread>

namespace tallybird::core {

class WaylandClipboardMonitor : public ClipboardMonitor
{
public:
    ~WaylandClipboardMonitor() override;
    void start(ChangeFn onChange, ErrorFn onError) override;
    void stop() override;

private:
    void run(const ChangeFn &onChange, const ErrorFn &onError);

    std::thread m_thread;
    int m_wake[2] = {-1, -1};
};

} // namespace tallybird::core

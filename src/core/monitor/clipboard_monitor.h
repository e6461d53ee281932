#pragma once

// Watches the system clipboard on a thread of its own and reports each change.
//
// One backend per desktop: X11 (XFixes selection events on CLIPBOARD, own connection), Wayland
// (data-control, own connection; Linux builds carry both and `create` follows the session's
// choice, see src/platform/wayland/client/session_backend.h) and Windows (a clipboard format
// listener on a message-only window).

#include <functional>
#include <memory>
#include <string>

namespace tallybird::core {

class ClipboardMonitor
{
public:
    // Both are called on the monitor's thread. `onChange` gets a short text naming the
    // change: a sequence number; on X11 followed by the new owner's window and the server time
    // at which it took the selection ("12 4194305 88123456", decimal, blank-separated; owner 0
    // when nobody owns it any more); on Wayland followed by "offer" or, when nobody owns the
    // clipboard any more, "none" ("12 offer"). `onError` is called at most once, after which the thread ends
    // and no further change is reported.
    using ChangeFn = std::function<void(const std::string &)>;
    using ErrorFn = std::function<void(const std::string &)>;

    static std::unique_ptr<ClipboardMonitor> create();

    virtual ~ClipboardMonitor() = default;
    // Starts the thread. Call once.
    virtual void start(ChangeFn onChange, ErrorFn onError) = 0;
    // Wakes the thread and joins it; no callback runs after it returns. Idempotent.
    virtual void stop() = 0;
};

} // namespace tallybird::core

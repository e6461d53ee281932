#pragma once

// The clipboard-change stream: one item (a short text) per change of the system clipboard,
// reported by a ClipboardMonitor thread. Starting again replaces the running stream (the old
// one gets close-stream); a monitor that cannot run (no X display) sends one error and its
// stream ends.

#include "clipboard_monitor.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace tallybird::core {

class PortSender;

class MonitorStream
{
public:
    MonitorStream() = default;
    ~MonitorStream() { stop(); }
    MonitorStream(const MonitorStream &) = delete;
    MonitorStream &operator=(const MonitorStream &) = delete;

    void start(const PortSender &sender, std::int64_t port);
    // Joins the monitor thread and sends close-stream to a stream that has not ended.
    void stop();

private:
    // Shared with the monitor thread's callbacks, which may outlive neither the thread nor it.
    struct Sink
    {
        const PortSender *sender = nullptr;
        std::int64_t port = 0;
        std::mutex mutex;
        bool ended = false; // an error was sent; the stream is over
    };

    void stopLocked();

    std::mutex m_mutex;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    std::shared_ptr<Sink> m_sink;
};

} // namespace tallybird::core

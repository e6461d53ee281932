/*
 * Forwards clipboard notices to a port as a stream that ends once, with either an error or a close
 * message. Callbacks share ownership of a Sink, whose mutex and ended flag decide which ending
 * wins; m_mutex serializes start and stop.
 */
#include "monitor_stream.h"

#include "logger.h"
#include "port_sender.h"
#include "records.h"

namespace tallybird::core {

void MonitorStream::start(const PortSender &sender, std::int64_t port)
{
    std::lock_guard lock(m_mutex);
    stopLocked();
    auto sink = std::make_shared<Sink>();
    // Only the address is kept, so the sender must outlive the stream.
    sink->sender = &sender;
    sink->port = port;
    m_sink = sink;
    m_monitor = ClipboardMonitor::create();
    auto onChange = [sink](const std::string &change) {
        std::lock_guard l(sink->mutex);
        if (!sink->ended)
            sink->sender->postSuccess(sink->port, wire::encodeToBytes(change));
    };
    auto onError = [sink](const std::string &message) {
        std::lock_guard l(sink->mutex);
        if (sink->ended)
            return;
        sink->ended = true;
        logWarning(logcat::kMonitor, message);
        sink->sender->postError(sink->port, message); // an error ends the stream
    };
    m_monitor->start(std::move(onChange), std::move(onError));
    logDebug(logcat::kMonitor, "clipboard monitor started on port " + std::to_string(port));
}

void MonitorStream::stop()
{
    std::lock_guard lock(m_mutex);
    stopLocked();
}

void MonitorStream::stopLocked()
{
    // The join comes before the sink's mutex is taken: a callback may be waiting for that mutex,
    // and holding it here would deadlock. Callbacks never take m_mutex.
    if (m_monitor) {
        m_monitor->stop(); // wakes and joins the thread; no callback runs afterwards
        m_monitor.reset();
    }
    if (m_sink) {
        std::lock_guard l(m_sink->mutex);
        if (!m_sink->ended) {
            m_sink->ended = true;
            m_sink->sender->postCloseStream(m_sink->port);
        }
        logDebug(logcat::kMonitor, "clipboard monitor stopped");
    }
    m_sink.reset();
}

} // namespace tallybird::core

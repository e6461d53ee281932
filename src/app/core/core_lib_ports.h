#pragma once

// Reply ports: the receiving ends of the core's messages.
//
// The core delivers every reply and stream item by calling the host's post function with a
// port id, from any of its threads. A post only queues a copy of the bytes for the UI event
// loop; the port's handler then runs on the UI thread. Messages to one port are delivered in
// the order they were posted. A post to a closed or unknown port answers false.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

struct tallybird_message;

namespace tallybird {

class CoreLibPorts : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QByteArray)>;

    // The process-wide registry; first use must be on the UI thread.
    static CoreLibPorts &instance();

    // Opens a port whose messages go to `handler` on the UI thread.
    std::int64_t open(Handler handler, QString debugName = {});
    // Closes a port; messages already queued for it are dropped. UI thread only.
    void close(std::int64_t port);
    bool isOpen(std::int64_t port) const;
    QString debugName(std::int64_t port) const;
    std::size_t openCount() const;

    // Thread-safe: queues a copy of the bytes for the port's handler.
    bool post(std::int64_t port, const std::uint8_t *data, std::size_t size);

    // The post function handed to the core.
    static bool postFromCore(std::int64_t port, const tallybird_message *message);

private:
    CoreLibPorts() = default;
    void deliver(std::int64_t port, const QByteArray &bytes);

    struct Entry
    {
        Handler handler;
        QString debugName;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::int64_t, Entry> m_ports;
    std::int64_t m_nextPort = 1;
};

} // namespace tallybird

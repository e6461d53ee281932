#pragma once

// Reply ports: the receiving ends of the core's messages.
//
// The core delivers every reply and stream item by calling the host's post function with a
// port id, from any of its threads. A post only queues a copy of the bytes for the UI event
// loop; the port's handler then runs on the UI thread. Messages to one port are delivered in
// the order they were posted. A post to a closed or unknown port answers false.
//
// A port may also have a decoder: it then runs on the posting thread, before the message is
// queued, and the handler gets what it made of the bytes. Streams use this so that a batch of
// megabytes is decoded while the UI loop goes on. Decoding and queueing hold a lock of that
// port, so its messages still arrive in posting order.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

struct tallybird_message;

namespace tallybird {

class CoreLibPorts : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QByteArray)>;
    // What a decoder made of a message; the port's handler knows its type.
    using Decoded = std::shared_ptr<void>;
    // Runs on the posting thread; must not touch objects of the UI thread.
    using Decoder = std::function<Decoded(QByteArray)>;
    using DecodedHandler = std::function<void(Decoded)>;

    // The process-wide registry; first use must be on the UI thread.
    static CoreLibPorts &instance();

    // Opens a port whose messages go to `handler` on the UI thread.
    std::int64_t open(Handler handler, QString debugName = {});
    // Opens a port whose messages are decoded by `decoder` where they are posted and then go
    // to `handler` on the UI thread.
    std::int64_t open(Decoder decoder, DecodedHandler handler, QString debugName = {});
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
    void deliverDecoded(std::int64_t port, const Decoded &decoded);

    struct Entry
    {
        Handler handler;
        QString debugName;
        Decoder decoder;               // none for ports that take the bytes
        DecodedHandler decodedHandler;
        std::shared_ptr<std::mutex> order; // held while a message is decoded and queued
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::int64_t, Entry> m_ports;
    std::int64_t m_nextPort = 1;

    // A copy of `port`'s handler `which`, taken under the lock; none once the port is closed
    // (it may close after a message for it was queued).
    template <class H> std::optional<H> handlerOf(std::int64_t port, H Entry::*which) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ports.find(port);
        if (it == m_ports.end())
            return std::nullopt;
        return it->second.*which;
    }
};

} // namespace tallybird

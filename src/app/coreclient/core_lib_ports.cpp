#include "core_lib_ports.h"

#include "tallybird_core.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tallybird {

CoreLibPorts &CoreLibPorts::instance()
{
    // Never destroyed: core threads may still post while the process ends.
    static CoreLibPorts *ports = new CoreLibPorts;
    return *ports;
}

std::int64_t CoreLibPorts::open(Handler handler, QString debugName)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t port = m_nextPort++;
    m_ports.emplace(port, Entry{std::move(handler), std::move(debugName), {}, {}, {}});
    return port;
}

void CoreLibPorts::close(std::int64_t port)
{
    Entry removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end())
            return;
        removed = std::move(it->second);
        m_ports.erase(it);
    }
    // `removed` (and whatever its handler captured) is destroyed outside the lock.
}

std::int64_t CoreLibPorts::open(Decoder decoder, DecodedHandler handler, QString debugName)
{
    std::lock_guard lock(m_mutex);
    const std::int64_t port = m_nextPort++;
    Entry entry;
    entry.debugName = std::move(debugName);
    entry.decoder = std::move(decoder);
    entry.decodedHandler = std::move(handler);
    entry.order = std::make_shared<std::mutex>();
    m_ports.emplace(port, std::move(entry));
    return port;
}

bool CoreLibPorts::isOpen(std::int64_t port) const
{
    std::lock_guard lock(m_mutex);
    return m_ports.count(port) != 0;
}

QString CoreLibPorts::debugName(std::int64_t port) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(port);
    return it == m_ports.end() ? QString() : it->second.debugName;
}

std::size_t CoreLibPorts::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_ports.size();
}

bool CoreLibPorts::post(std::int64_t port, const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(INT32_MAX))
        return false;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    Decoder decoder;
    std::shared_ptr<std::mutex> order;
    {
        // Holding the lock while queueing keeps the delivery order equal to the posting order
        // when several core threads post to the same port.
        std::lock_guard lock(m_mutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end())
            return false;
        if (!it->second.decoder)
            return QMetaObject::invokeMethod(
                this, [this, port, bytes = std::move(bytes)] { deliver(port, bytes); },
                Qt::QueuedConnection);
        decoder = it->second.decoder;
        order = it->second.order;
    }
    // Decoded here, outside the registry's lock (other ports and the UI thread go on); the
    // port's own lock keeps its messages in order.
    std::lock_guard orderLock(*order);
    Decoded decoded;
    try {
        decoded = decoder(std::move(bytes));
    } catch (...) {
        return false; // decoders report bad messages as values; this is a broken decoder
    }
    std::lock_guard lock(m_mutex);
    if (m_ports.count(port) == 0)
        return false;
    return QMetaObject::invokeMethod(
        this, [this, port, decoded = std::move(decoded)] { deliverDecoded(port, decoded); },
        Qt::QueuedConnection);
}

void CoreLibPorts::deliverDecoded(std::int64_t port, const Decoded &decoded)
{
    if (const std::optional<DecodedHandler> handler = handlerOf(port, &Entry::decodedHandler))
        (*handler)(decoded);
}

void CoreLibPorts::deliver(std::int64_t port, const QByteArray &bytes)
{
    if (const std::optional<Handler> handler = handlerOf(port, &Entry::handler))
        (*handler)(bytes);
}

bool CoreLibPorts::postFromCore(std::int64_t port, const tallybird_message *message)
{
    if (!message || message->length < 0 || (!message->data && message->length > 0))
        return false;
    return instance().post(port, message->data, std::size_t(message->length));
}

} // namespace tallybird

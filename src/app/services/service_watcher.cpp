/*
 * Holds one connection per service address, so a page that looks up the same service twice in a
 * build is still told once per change.
 */
#include "service_watcher.h"

namespace tallybird {

ServiceWatcher::ServiceWatcher(std::function<void()> onChanged, QObject *parent)
    : QObject(parent), m_onChanged(std::move(onChanged))
{
}

ServiceWatcher::~ServiceWatcher()
{
    // Disconnects while m_onChanged still exists; the QObject destructor runs only after the
    // members are gone.
    clear();
}

void ServiceWatcher::clear()
{
    for (auto &[service, connection] : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
}

void ServiceWatcher::subscribe(
    const void *service,
    const std::function<QMetaObject::Connection(QObject *, std::function<void()>)> &connect)
{
    if (isWatching(service))
        return;
    m_connections.emplace(service, connect(this, [this] {
                              if (m_onChanged)
                                  m_onChanged();
                          }));
}

} // namespace tallybird

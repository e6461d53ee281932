/*
 * Keeps untyped service pointers in registration order and finds them by a linear search on the
 * type. A build scope puts its page's watcher on a stack, and a subscribing look-up made meanwhile
 * connects the service to the watcher on top. With an empty stack a look-up just returns the
 * pointer.
 */
#include "service_registry.h"

namespace tallybird {

void ServiceRegistry::add(const std::type_info &type, void *service, const QString &name,
                          Connector connect)
{
    if (indexOf(type) >= 0)
        throw StateError(QStringLiteral("A service of type %1 is already registered.").arg(name));
    m_entries.push_back(Entry{std::type_index(type), service, name, std::move(connect)});
}

int ServiceRegistry::indexOf(const std::type_info &type) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].type == std::type_index(type))
            return int(i);
    return -1;
}

void *ServiceRegistry::lookup(const std::type_info &type, bool subscribe)
{
    const int i = indexOf(type);
    if (i < 0)
        throw StateError(QStringLiteral("No service of type %1 is registered.")
                             .arg(QString::fromLatin1(type.name())));
    Entry &entry = m_entries[std::size_t(i)];
    if (subscribe && entry.connect && !m_building.empty())
        m_building.back()->subscribe(entry.service, entry.connect);
    return entry.service;
}

QStringList ServiceRegistry::names() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out << e.name;
    return out;
}

bool ServiceRegistry::isNotifier(const QString &name) const
{
    // add() checks types, not names, for duplicates, so the first entry with this name decides; an
    // unknown name gives false.
    for (const Entry &e : m_entries)
        if (e.name == name)
            return bool(e.connect);
    return false;
}

ServiceRegistry::BuildScope::BuildScope(ServiceRegistry &registry, ServiceWatcher &watcher)
    : m_registry(registry)
{
    watcher.clear(); // a build states the page's subscriptions afresh
    m_registry.m_building.push_back(&watcher);
}

ServiceRegistry::BuildScope::~BuildScope()
{
    // Pops whatever is on top, so scopes must end in the reverse order of their start, as local
    // variables do.
    m_registry.m_building.pop_back();
}

} // namespace tallybird

#pragma once

// The services of the running app, published to the pages by type. `main` creates each service
// once and registers it here; the registry holds them by reference for the life of the process
// and never deletes them.
//
// Two kinds of entries: plain ones only hand out the object; change-notifying ones (services
// with a `changed()` signal) also subscribe the page that looks them up *while it builds*, so
// the page is rebuilt on every later `changed()`. A look-up outside a build (an event handler,
// a timer) never subscribes. `watch<T>()` is the look-up for build code, `read<T>()` never
// subscribes even inside a build.

#include "core_lib_errors.h"
#include "service_watcher.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace tallybird {

class ServiceRegistry
{
public:
    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    // Registers a plain service. One entry per type; the order of registration is kept.
    template <class T>
    void addPlain(T &service, const QString &name)
    {
        add(typeid(T), &service, name, {});
    }

    // Registers a change-notifying service: T must have a `changed()` signal.
    template <class T>
    void addNotifier(T &service, const QString &name)
    {
        T *s = &service;
        add(typeid(T), s, name,
            [s](QObject *context, std::function<void()> onChanged) {
                return QObject::connect(s, &T::changed, context, std::move(onChanged));
            });
    }

    // The service of type T; subscribes the page being built, if any, when T notifies.
    // Fails with StateError when no such service is registered.
    template <class T>
    T &watch()
    {
        return *static_cast<T *>(lookup(typeid(T), true));
    }

    // The service of type T, never subscribing.
    template <class T>
    T &read()
    {
        return *static_cast<T *>(lookup(typeid(T), false));
    }

    template <class T>
    bool contains() const
    {
        return indexOf(typeid(T)) >= 0;
    }

    // The registered names, in registry order.
    QStringList names() const;
    bool isNotifier(const QString &name) const;

    // Marks `watcher`'s page as building for the scope's lifetime; scopes nest (a page built
    // inside another page's build subscribes itself, not its parent).
    class BuildScope
    {
    public:
        BuildScope(ServiceRegistry &registry, ServiceWatcher &watcher);
        ~BuildScope();
        BuildScope(const BuildScope &) = delete;
        BuildScope &operator=(const BuildScope &) = delete;

    private:
        ServiceRegistry &m_registry;
    };

private:
    using Connector = std::function<QMetaObject::Connection(QObject *, std::function<void()>)>;
    struct Entry
    {
        std::type_index type;
        void *service;
        QString name;
        Connector connect; // empty for plain entries
    };

    void add(const std::type_info &type, void *service, const QString &name, Connector connect);
    int indexOf(const std::type_info &type) const;
    void *lookup(const std::type_info &type, bool subscribe);

    std::vector<Entry> m_entries;
    std::vector<ServiceWatcher *> m_building;
};

} // namespace tallybird

#pragma once

// The subscriptions of one page: which change-notifying services it looked up during its last
// build. Every `changed()` of one of them calls `onChanged` (the page schedules a rebuild).

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <map>

namespace tallybird {

class ServiceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ServiceWatcher(std::function<void()> onChanged, QObject *parent = nullptr);
    ~ServiceWatcher() override;

    bool isWatching(const void *service) const { return m_connections.count(service) != 0; }
    int watchedCount() const { return int(m_connections.size()); }
    void clear();

    // Subscribes once per service; `connect` makes the signal connection with this as context.
    void subscribe(
        const void *service,
        const std::function<QMetaObject::Connection(QObject *, std::function<void()>)> &connect);

private:
    std::function<void()> m_onChanged;
    std::map<const void *, QMetaObject::Connection> m_connections;
};

} // namespace tallybird

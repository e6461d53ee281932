#pragma once

// Base of the pages that show services' state. A page builds its content in build(); the
// services it looks up there with `services().watch<T>()` are watched, and every change
// notification of one of them schedules one rebuild on the next turn of the event loop
// (several notifications in a row give one rebuild). Look-ups from event handlers never
// subscribe. The first build happens when the page is first shown, or on ensureBuilt().

#include <QWidget>

namespace tallybird {

class ServiceRegistry;
class ServiceWatcher;

class ServicePage : public QWidget
{
    Q_OBJECT

public:
    explicit ServicePage(ServiceRegistry &services, QWidget *parent = nullptr);

    void ensureBuilt();
    int buildCount() const { return m_buildCount; }
    bool isRebuildPending() const { return m_rebuildPending; }
    const ServiceWatcher &watcher() const { return *m_watcher; }

protected:
    // Creates or updates the page's widgets from the services' current state.
    virtual void build() = 0;
    ServiceRegistry &services() const { return m_services; }
    void showEvent(QShowEvent *event) override;

private:
    void runBuild();
    void scheduleRebuild();

    ServiceRegistry &m_services;
    ServiceWatcher *m_watcher = nullptr;
    int m_buildCount = 0;
    bool m_rebuildPending = false;
};

} // namespace tallybird

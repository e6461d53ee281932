/*
 * Runs build() on the first show and again after changes in watched services, with at most one
 * rebuild queued at a time.
 */
#include "service_page.h"

#include "service_registry.h"
#include "service_watcher.h"

#include <QMetaObject>

namespace tallybird {

ServicePage::ServicePage(ServiceRegistry &services, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    m_watcher = new ServiceWatcher([this] { scheduleRebuild(); }, this);
}

void ServicePage::ensureBuilt()
{
    if (m_buildCount == 0)
        runBuild();
}

void ServicePage::showEvent(QShowEvent *event)
{
    ensureBuilt();
    QWidget::showEvent(event);
}

void ServicePage::runBuild()
{
    // Cleared before build(), so a change notified during the build can queue another one. The
    // count goes up first for the same reason, since scheduleRebuild() ignores a zero count.
    m_rebuildPending = false;
    ServiceRegistry::BuildScope scope(m_services, *m_watcher);
    ++m_buildCount;
    build();
}

void ServicePage::scheduleRebuild()
{
    if (m_rebuildPending || m_buildCount == 0)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(
        this, [this] { if (m_rebuildPending) runBuild(); }, Qt::QueuedConnection);
}

} // namespace tallybird

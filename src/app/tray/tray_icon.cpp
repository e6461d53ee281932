#include "tray_icon.h"

#include <QSet>
#include <QTimer>

namespace tallybird {

TrayIcon::TrayIcon(std::unique_ptr<TrayBackend> backend, QObject *parent)
    : QObject(parent), m_backend(std::move(backend))
{
    if (m_backend)
        m_backend->attach(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setIcon(const QString &path)
{
    m_iconPath = path;
    if (m_backend)
        m_backend->setIcon(path);
}

QList<TrayMenuItem> TrayIcon::setContextMenu(QList<TrayMenuItem> items)
{
    QSet<int> given;
    for (const TrayMenuItem &item : items)
        if (item.id >= 0)
            given.insert(item.id);
    int next = 0;
    for (TrayMenuItem &item : items) {
        if (item.id >= 0)
            continue;
        while (given.contains(next))
            ++next;
        item.id = next++;
    }
    m_menu = items;
    if (m_backend)
        m_backend->setMenu(m_menu);
    return m_menu;
}

void TrayIcon::setToolTip(const QString &text)
{
    m_toolTip = text;
    if (m_backend)
        m_backend->setToolTip(text);
}

void TrayIcon::setIconDimmed(bool dimmed)
{
    m_iconDimmed = dimmed;
    if (m_backend)
        m_backend->setIconDimmed(dimmed);
}

void TrayIcon::popUpContextMenu()
{
    if (m_backend)
        m_backend->popUpContextMenu();
}

std::optional<TrayMenuItem> TrayIcon::menuItem(int id) const
{
    for (const TrayMenuItem &item : m_menu)
        if (item.id == id)
            return item;
    return std::nullopt;
}

bool TrayIcon::isAvailable() const
{
    if (m_available)
        return *m_available;
    return !m_backend || m_backend->isAvailable();
}

void TrayIcon::watchAvailability(std::chrono::milliseconds interval)
{
    if (!m_availabilityTimer) {
        m_availabilityTimer = new QTimer(this);
        connect(m_availabilityTimer, &QTimer::timeout, this, &TrayIcon::checkAvailability);
    }
    m_available = !m_backend || m_backend->isAvailable();
    m_availabilityTimer->start(interval);
}

void TrayIcon::checkAvailability()
{
    const bool available = !m_backend || m_backend->isAvailable();
    if (m_available == available)
        return;
    m_available = available;
    emit availabilityChanged(available);
}

void TrayIcon::addListener(TrayListener *listener)
{
    // A listener added twice is kept once, so it gets each event once.
    if (!m_listeners.contains(listener))
        m_listeners.append(listener);
}

void TrayIcon::removeListener(TrayListener *listener)
{
    m_listeners.removeAll(listener);
}

template <class Fn>
void TrayIcon::each(Fn fn)
{
    // A listener may unregister itself while handling an event: iterate over a copy.
    const QList<TrayListener *> listeners = m_listeners;
    // The check against the live list skips a listener that an earlier one removed, and perhaps
    // destroyed, during this event. One added meanwhile is not in the copy and waits for the next
    // event.
    for (TrayListener *listener : listeners)
        if (m_listeners.contains(listener))
            fn(listener);
}

void TrayIcon::deliverMouseDown()
{
    each([](TrayListener *l) { l->onTrayIconMouseDown(); });
}
void TrayIcon::deliverMouseUp()
{
    each([](TrayListener *l) { l->onTrayIconMouseUp(); });
}
void TrayIcon::deliverRightMouseDown()
{
    each([](TrayListener *l) { l->onTrayIconRightMouseDown(); });
}
void TrayIcon::deliverRightMouseUp()
{
    each([](TrayListener *l) { l->onTrayIconRightMouseUp(); });
}
void TrayIcon::deliverMenuItemClick(int id)
{
    // The id is passed on without looking it up; menuItem resolves it and answers nullopt for an
    // unknown one.
    each([id](TrayListener *l) { l->onTrayMenuItemClick(id); });
}

} // namespace tallybird

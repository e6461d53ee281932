/*
 * Connects the desktop's tray icon and its menu to a TrayIcon. Presses and chosen entries arrive
 * as Qt signals and are passed on to the attached m_tray; until attach is called they are dropped.
 * The icon path and the dimmed flag are kept as state, and showIcon redraws from both, so they may
 * be set in either order.
 */
#include "qt_tray_backend.h"

#include "app_icon.h"
#include "tray_icon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tallybird {

QtTrayBackend::QtTrayBackend(QObject *parent) : QObject(parent)
{
    m_icon = new QSystemTrayIcon(this);
    // The menu has no parent, because a QMenu takes a widget and this is a plain QObject; the
    // destructor deletes it.
    m_menu = new QMenu;
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (!m_tray)
                    return;
                switch (reason) {
                case QSystemTrayIcon::Trigger:
                    m_tray->deliverMouseDown();
                    break;
                case QSystemTrayIcon::Context:
                    m_tray->deliverRightMouseDown();
                    break;
                default:
                    break;
                }
            });
}

QtTrayBackend::~QtTrayBackend()
{
    delete m_menu;
}

void QtTrayBackend::attach(TrayIcon *tray)
{
    m_tray = tray;
}

QIcon QtTrayBackend::baseIcon() const
{
    // The Windows tray takes the .ico; elsewhere the same mark from its pre-rendered sizes,
    // which stay crisp at the 16-24 pixels of a panel.
#if defined(Q_OS_WIN)
    return QIcon(m_iconPath);
#else
    return appIcon();
#endif
}

void QtTrayBackend::showIcon()
{
    const QIcon base = baseIcon();
    if (!m_dimmed) {
        m_icon->setIcon(base);
        return;
    }
    QList<QSize> sizes = base.availableSizes();
    // Some icons report no sizes of their own; without this list the dimmed icon would end up
    // empty.
    if (sizes.isEmpty())
        sizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    QIcon dimmed;
    for (const QSize &size : sizes)
        dimmed.addPixmap(base.pixmap(size, QIcon::Disabled));
    m_icon->setIcon(dimmed);
}

void QtTrayBackend::setIcon(const QString &path)
{
    m_iconPath = path;
    showIcon();
    m_icon->show();
}

void QtTrayBackend::setIconDimmed(bool dimmed)
{
    if (m_dimmed == dimmed)
        return;
    m_dimmed = dimmed;
    // Before the first setIcon the flag is just stored, and setIcon applies it through showIcon.
    if (!m_iconPath.isEmpty())
        showIcon();
}

void QtTrayBackend::setMenu(const QList<TrayMenuItem> &items)
{
    // Clearing deletes the menu's own actions and with them their connections, so old entries
    // can't report ids.
    m_menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            QAction *separator = m_menu->addSeparator();
            separator->setEnabled(item.enabled);
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setEnabled(item.enabled);
        action->setData(item.id);
        // Copied so the lambda holds the id itself, not a reference to the list's item, which may
        // be gone by the time of the click.
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] {
            if (m_tray)
                m_tray->deliverMenuItemClick(id);
        });
    }
    m_icon->setContextMenu(m_menu);
}

void QtTrayBackend::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

bool QtTrayBackend::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayBackend::popUpContextMenu()
{
    if (!m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

} // namespace tallybird

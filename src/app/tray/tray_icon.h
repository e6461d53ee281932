#pragma once

// The system tray icon as the app sees it: icon, context menu and tooltip set once at start-up,
// and the click events delivered to the registered listeners. The platform side is a
// TrayBackend; tests give it a recording one.

#include "tray_backend.h"
#include "tray_listener.h"
#include "tray_menu_item.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tallybird {

class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(std::unique_ptr<TrayBackend> backend, QObject *parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QString &path);
    // Installs the entries, numbering them 0, 1, ... in order; answers them with their ids.
    QList<TrayMenuItem> setContextMenu(QList<TrayMenuItem> items);
    void setToolTip(const QString &text);
    void popUpContextMenu();

    const QString &iconPath() const { return m_iconPath; }
    const QList<TrayMenuItem> &menu() const { return m_menu; }
    const QString &toolTip() const { return m_toolTip; }
    std::optional<TrayMenuItem> menuItem(int id) const;
    TrayBackend *backend() const { return m_backend.get(); }

    void addListener(TrayListener *listener);
    void removeListener(TrayListener *listener);

    // Called by the backend.
    void deliverMouseDown();
    void deliverMouseUp();
    void deliverRightMouseDown();
    void deliverRightMouseUp();
    void deliverMenuItemClick(int id);

private:
    template <class Fn>
    void each(Fn fn);

    std::unique_ptr<TrayBackend> m_backend;
    QString m_iconPath;
    QList<TrayMenuItem> m_menu;
    QString m_toolTip;
    QList<TrayListener *> m_listeners;
};

} // namespace tallybird

#pragma once

// The system tray icon as the app sees it: icon, context menu and tooltip set once at start-up,
// and the click events delivered to the registered listeners. The platform side is a
// TrayBackend; tests give it a recording one.
//
// A desktop may have no tray host, and one may start (or go away) while the app runs: the
// toolkit tells nobody, so watchAvailability() asks the backend at an interval and
// availabilityChanged reports each change.

#include "tray_backend.h"
#include "tray_listener.h"
#include "tray_menu_item.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace tallybird {

class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(std::unique_ptr<TrayBackend> backend, QObject *parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QString &path);
    // Installs the entries and answers them with their ids: an entry that comes with an id
    // keeps it, the others are numbered 0, 1, ... in order, past the ids already given. A menu
    // that changes while the app runs can so keep each entry's id.
    QList<TrayMenuItem> setContextMenu(QList<TrayMenuItem> items);
    void setToolTip(const QString &text);
    // Shows the icon greyed (recording paused) or as it is.
    void setIconDimmed(bool dimmed);
    void popUpContextMenu();

    const QString &iconPath() const { return m_iconPath; }
    const QList<TrayMenuItem> &menu() const { return m_menu; }
    const QString &toolTip() const { return m_toolTip; }
    bool isIconDimmed() const { return m_iconDimmed; }
    std::optional<TrayMenuItem> menuItem(int id) const;
    TrayBackend *backend() const { return m_backend.get(); }

    // Whether a tray host shows the icon; as of the last check once watching has started.
    bool isAvailable() const;
    // Checks now, then every `interval`, for the life of this object.
    void watchAvailability(std::chrono::milliseconds interval);
    // One check (what the interval runs); emits availabilityChanged when the answer changed.
    void checkAvailability();

    void addListener(TrayListener *listener);
    void removeListener(TrayListener *listener);

    // Called by the backend.
    void deliverMouseDown();
    void deliverMouseUp();
    void deliverRightMouseDown();
    void deliverRightMouseUp();
    void deliverMenuItemClick(int id);

signals:
    void availabilityChanged(bool available);

private:
    template <class Fn>
    void each(Fn fn);

    std::unique_ptr<TrayBackend> m_backend;
    QString m_iconPath;
    QList<TrayMenuItem> m_menu;
    QString m_toolTip;
    bool m_iconDimmed = false;
    QList<TrayListener *> m_listeners;
    QTimer *m_availabilityTimer = nullptr;
    std::optional<bool> m_available; // the last answer, once watching
};

} // namespace tallybird

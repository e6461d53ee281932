#pragma once

// What the tray needs from the platform: an icon in the notification area, a context menu,
// a tooltip. The backend reports clicks to the TrayIcon it was given.

#include "tray_menu_item.h"

#include <QList>
#include <QString>

namespace tallybird {

class TrayIcon;

class TrayBackend
{
public:
    virtual ~TrayBackend() = default;
    virtual void attach(TrayIcon *tray) = 0;
    virtual void setIcon(const QString &path) = 0;
    virtual void setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void setToolTip(const QString &text) = 0;
    // Greys the icon (or shows it as it is again); a backend without a greyed look ignores it.
    virtual void setIconDimmed(bool dimmed) { (void)dimmed; }
    virtual void popUpContextMenu() = 0;
    // Whether the desktop has a tray host to show the icon in right now.
    virtual bool isAvailable() const { return true; }
};

} // namespace tallybird

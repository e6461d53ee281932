#pragma once

// The tray on the desktop: QSystemTrayIcon with a QMenu. A left press reports a mouse-down, a
// right press a right-mouse-down; choosing an entry reports its id. The platform shows the
// context menu on a right press itself (StatusNotifier trays need the menu attached), so
// popping it up again only happens when it is not already open. Dimmed (recording paused),
// the icon is the toolkit's greyed (disabled-mode) rendering of the same mark.

#include "tray_backend.h"

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tallybird {

class QtTrayBackend : public QObject, public TrayBackend
{
    Q_OBJECT

public:
    explicit QtTrayBackend(QObject *parent = nullptr);
    ~QtTrayBackend() override;

    void attach(TrayIcon *tray) override;
    void setIcon(const QString &path) override;
    void setMenu(const QList<TrayMenuItem> &items) override;
    void setToolTip(const QString &text) override;
    void setIconDimmed(bool dimmed) override;
    void popUpContextMenu() override;
    bool isAvailable() const override;

    QSystemTrayIcon *systemTrayIcon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }

private:
    QIcon baseIcon() const;
    void showIcon();

    QString m_iconPath;
    bool m_dimmed = false;
    TrayIcon *m_tray = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace tallybird

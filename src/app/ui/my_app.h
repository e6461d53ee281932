#pragma once

// The application root that start-up runs under the service registry: it owns the theme set-up
// (light and dark schemes following the desktop, or TALLYBIRD_THEME), the locale (English,
// United States), and puts MyHomePage into the main window.

#include <QObject>
#include <QString>

namespace tallybird {

class CloudCore;
class MainWindow;
class MyHomePage;
class RemoteFilesCore;
class ServiceRegistry;
class SystemColorScheme;
class TrayIcon;

class MyApp : public QObject
{
    Q_OBJECT

public:
    // `remoteFiles` (the history page's activation) and `cloud` (the exit) must outlive the
    // shell.
    MyApp(ServiceRegistry &services, RemoteFilesCore &remoteFiles, CloudCore &cloud, TrayIcon *tray,
          MainWindow &window, QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Tallybird"); }
    MyHomePage *homePage() const { return m_home; }

    // Sets the theme's mode from TALLYBIRD_THEME and, when it follows the system, starts
    // watching the desktop's setting. Safe to call once before any window is shown.
    static void setUpTheme(QObject *owner);

private:
    MyHomePage *m_home = nullptr;
};

} // namespace tallybird

#pragma once

// The application root that start-up makes once its services are up: it owns the theme set-up
// (light and dark schemes following the desktop, or TALLYBIRD_THEME), the locale (English,
// United States), and puts MainPage into the main window.

#include <QObject>
#include <QString>

namespace tallybird {

class CloudCore;
class HistoryCore;
class MainWindow;
class MainPage;
class RemoteFilesCore;
struct AppServices;
class SystemColorScheme;
class TrayIcon;
class WindowHost;

class TallybirdApp : public QObject
{
    Q_OBJECT

public:
    // `history` (the entry preview), `remoteFiles` (the history page's activation), `cloud`
    // (the exit) and `host` (shows, hides and pastes for the pages) must outlive the shell.
    TallybirdApp(const AppServices &services, HistoryCore &history, RemoteFilesCore &remoteFiles,
                 CloudCore &cloud, TrayIcon *tray, MainWindow &window, WindowHost &host,
                 QObject *parent = nullptr);

    QString title() const { return QStringLiteral("Tallybird"); }
    MainPage *mainPage() const { return m_mainPage; }

    // Sets the theme's mode from TALLYBIRD_THEME and, when it follows the system, starts
    // watching the desktop's setting. Safe to call once before any window is shown.
    static void setUpTheme(QObject *owner);

private:
    MainPage *m_mainPage = nullptr;
};

} // namespace tallybird

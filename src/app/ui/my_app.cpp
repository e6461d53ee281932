/*
 * Puts the application's interface together: the constructor sets the default locale, builds the
 * home page and hands it to the main window, while setUpTheme prepares the theme separately and
 * needs no instance. The history page is built at once, the other three through builders that run
 * later.
 */
#include "my_app.h"

#include "about_widget.h"
#include "cloud_widget.h"
#include "history_page.h"
#include "main_menu_item.h"
#include "main_window.h"
#include "my_home_page.h"
#include "preference_widget.h"
#include "system_color_scheme.h"
#include "theme.h"

#include <QLocale>

namespace tallybird {

MyApp::MyApp(ServiceRegistry &services, RemoteFilesCore &remoteFiles, CloudCore &cloud,
             TrayIcon *tray, MainWindow &window, QObject *parent)
    : QObject(parent)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_home = new MyHomePage(title(), services, cloud, tray);
    m_home->setPage(int(MainMenuItem::clipboardRecord), buildHistoryPage(services, remoteFiles));
    // The history is what the window opens on; the other pages are built when first chosen
    // or, at the latest, right after start-up has finished (AppStartup).
    m_home->setPageBuilder(int(MainMenuItem::preference),
                           [&services] { return new PreferenceWidget(services); });
    // The builders hold `services` by reference and may run long after this constructor has
    // returned, so the registry has to live as long as the home page.
    m_home->setPageBuilder(int(MainMenuItem::cloud),
                           [&services] { return new CloudWidget(services); });
    m_home->setPageBuilder(int(MainMenuItem::about),
                           [&services] { return new AboutWidget(services); });
    window.setContent(m_home);
}

void MyApp::setUpTheme(QObject *owner)
{
    Theme &theme = Theme::instance();
    const Theme::Mode mode = Theme::modeFromEnvironment();
    if (mode == Theme::Mode::system) {
        auto *system = new SystemColorScheme(owner);
        theme.setSystemBrightness(system->brightness(), false);
        QObject::connect(system, &SystemColorScheme::brightnessChanged, &theme,
                         [&theme](ColorScheme::Brightness b) { theme.setSystemBrightness(b); });
    }
    // The system brightness is handed over before the mode is set, and the application is styled
    // last, when both are known.
    theme.setMode(mode, false);
    theme.applyToApplication();
}

} // namespace tallybird

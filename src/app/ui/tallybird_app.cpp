#include "tallybird_app.h"

#include "about_widget.h"
#include "app_services.h"
#include "clip_list_widget.h"
#include "clip_preview_pane.h"
#include "cloud_widget.h"
#include "history_page.h"
#include "ignored_applications.h"
#include "main_menu_item.h"
#include "main_window.h"
#include "main_page.h"
#include "preference_widget.h"
#include "system_color_scheme.h"
#include "theme.h"

#include <QLocale>

namespace tallybird {

TallybirdApp::TallybirdApp(const AppServices &services, HistoryCore &history,
                           RemoteFilesCore &remoteFiles, CloudCore &cloud, TrayIcon *tray,
                           MainWindow &window, WindowHost &host, QObject *parent)
    : QObject(parent)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_mainPage = new MainPage(title(), &services.clipItems, cloud, tray, host);
    QWidget *historyPage = buildHistoryPage(services, remoteFiles, host);
    if (auto *list = qobject_cast<ClipListWidget *>(historyPage)) {
        // A row's "Ignore this application": its later copies are not recorded.
        connect(list, &ClipListWidget::ignoreApplicationRequested, &services.ignoredApplications,
                [&ignored = services.ignoredApplications](const QString &application) {
                    ignored.add(application);
                });
        // An entry's preview opens over the list, inside the window.
        attachClipPreview(*list, history, &services.shortcuts);
    }
    m_mainPage->setPage(int(MainMenuItem::clipboardRecord), historyPage);
    // The history is what the window opens on; the other pages are built when first chosen
    // or, at the latest, right after start-up has finished (AppStartup).
    m_mainPage->setPageBuilder(int(MainMenuItem::preference),
                           [s = services] {
                               return new PreferenceWidget(s.hotKeys, s.autoStart, s.shortcuts,
                                                           s.settings, s.ignoredApplications);
                           });
    m_mainPage->setPageBuilder(int(MainMenuItem::cloud),
                           [&cloud = services.cloud] { return new CloudWidget(cloud); });
    m_mainPage->setPageBuilder(int(MainMenuItem::about),
                           [s = services] {
                               return new AboutWidget(s.settings, s.cloud, s.hotKeys, s.shortcuts);
                           });
    window.setContent(m_mainPage);
}

void TallybirdApp::setUpTheme(QObject *owner)
{
    Theme &theme = Theme::instance();
    const Theme::Mode mode = Theme::modeFromEnvironment();
    if (mode == Theme::Mode::system) {
        auto *system = new SystemColorScheme(owner);
        theme.setSystemBrightness(system->brightness(), false);
        QObject::connect(system, &SystemColorScheme::brightnessChanged, &theme,
                         [&theme](ColorScheme::Brightness b) { theme.setSystemBrightness(b); });
    }
    theme.setMode(mode, false);
    theme.applyToApplication();
}

} // namespace tallybird

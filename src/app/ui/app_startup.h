#pragma once

// The start-up sequence after the toolkit is up, in its fixed order:
//   2. initialise the core library bridge (awaited)
//   3. ClipItemManager, startMonitor awaited
//   4. HotKeyManager with clearSearchResults as its trigger; init NOT awaited
//   5. AutoStartManager, init awaited
//   6. ClipboardShortcutManager, init awaited
//   7. CloudSyncManager (its construction starts the 2-second poll)
//   8. AppSettingsManager, init awaited (its 2-second poll starts after the first refresh)
//   9. the tray icon object (the shell listens to it)
//  10. the set of services the pages are given (AppServices)
//  11. TallybirdApp as the main window's content. A window that is shown already (the app shows it
//      before start-up, with no content yet) or is to show (Options::shellReady) gets the
//      shell once the history's first batch is in, or a short bound has passed; until then
//      it shows its bare background. After the window's next frame (or a short bound) comes
//      the tray's installation: icon, the menu entries (trayMenu), tooltip "Tallybird"; from
//      then on the menu, tooltip and icon follow the history's recording pause. Nothing in
//      the window depends on the tray, so its platform work (the tray host's embedding, the
//      icon's rendering) does not hold the window back; run() completes with the tray
//      installed and the notices below in place.
// Steps 2 and 3 are required: their failure ends start-up with that failure. A failed init of
// steps 5, 6 or 8 is printed as a diagnostic and the service keeps its defaults.
// Everything created here lives until the process ends.
//
// After the tray, start-up tells the user, once, in notices pinned over the history list:
//  - that the core found the history file unreadable and where it moved it (the new history
//    starts empty);
//  - that the desktop has no tray. Then closing the window runs the exit sequence instead of
//    hiding the window, and a window that was to start hidden (launch at login) shows. The
//    tray is watched for the life of the process: when a tray host appears the notice goes,
//    closing hides again, and a window shown only for want of a tray, not touched since, is
//    hidden (it was to wait in the tray); when the tray goes away, the notice and the exit on
//    close come back.

#include "app_services.h"
#include "tray_backend.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>

#include <functional>
#include <memory>

class QWidget;

namespace tallybird {

class AppSettingsManager;
class ClipListWidget;
class CoreLibApi;
class AutoStartManager;
class ClipItemManager;
class ClipboardShortcutManager;
class CloudSyncManager;
class HotKeyManager;
class IgnoredApplications;
class MainWindow;
class TallybirdApp;
class TrayIcon;
class WindowHost;
struct TrayMenuItem;

class AppStartup
{
public:
    struct Options
    {
        // The core the services are built over. Null: the bridge's, which run() initialises
        // first (CoreLib::init) and takes from CoreLib::instance(); tests pass a double.
        CoreLibApi *core = nullptr;
        // The tray's platform side; QSystemTrayIcon when empty.
        std::function<std::unique_ptr<TrayBackend>()> trayBackend;
        // Called once TallybirdApp is the main window's content with the history's first batch in,
        // before the tray is installed (for a window that is to show only then).
        std::function<void()> shellReady;
    };

    // `host` is the main window's host; it must outlive the sequence and what it creates.
    AppStartup(MainWindow &window, WindowHost &host, Options options);
    ~AppStartup();

    QCoro::Task<void> run();

    // Runs `then` once `window` has painted its first frame (at most a short bound later),
    // or on the next turn of the event loop when the window is not shown. Work that competes
    // with the window system for the processor waits for it, so the window is not delayed.
    static void afterFirstFrame(QWidget *window, std::function<void()> then);

    // Keys of the notices pinned over the history list.
    static constexpr auto kMovedAsideNotice = "movedAsideDatabase";
    static constexpr auto kNoTrayNotice = "noTray";
    // How often the tray's availability is checked.
    static constexpr std::chrono::milliseconds kTrayCheckInterval{2000};
    static QString movedAsideNoticeText(const QString &path);
    static QString noTrayNoticeText();

    // The tray menu entries installed by initTray, before the tray numbers them: the pages,
    // the recording-pause group of pauseMenuItems(paused) with "Clear history…" after it,
    // Exit. The page entries and Exit are numbered 0-5 in order; the pause group's divider has
    // kFirstPauseTrayId, each pause entry kFirstPauseTrayId + 1 + its PauseMenuItem value;
    // Clear history has kClearHistoryTrayId.
    static QList<TrayMenuItem> trayMenu(bool paused = false);
    static constexpr int kFirstPauseTrayId = 6;
    static constexpr int kClearHistoryTrayId = 11;
    static constexpr auto kTrayIconAsset = ":/assets/app_icon.ico";

    // What a toggle request from outside (tallybird --toggle) does: the global hotkey's action
    // once its service exists, before that a plain toggle of the main window.
    void toggleAsHotkey();

    // The services, once start-up has made them all (null before).
    const AppServices *services() const { return m_services.get(); }
    MainWindow &window() const { return m_window; }
    // The history page's list, once the shell exists.
    ClipListWidget *historyList() const;
    TrayIcon *tray() const { return m_tray.get(); }
    TallybirdApp *app() const { return m_app.get(); }

private:
    QCoro::Task<void> initTray();
    // Puts the recording pause (or its absence) into the tray's menu, tooltip and icon.
    void showRecordingState();
    // Asks the core whether it replaced an unreadable history file; a failure is a diagnostic.
    QCoro::Task<void> learnMovedAsideDatabase();
    // What the window does with or without a tray; `atStart` for the first call.
    void applyTrayAvailability(bool available, bool atStart);
    // Fills, on a worker thread, the toolkit's process-wide caches that building the shell
    // would otherwise fill on the UI thread: the font database (reading the fontconfig set-up
    // is most of the first text layout's cost) and the image-format plug-ins (the first
    // picture read opens them). Runs while the services start.
    static void warmUpToolkitCaches();

    MainWindow &m_window;
    WindowHost &m_host;
    Options m_options;
    CoreLibApi *m_core = nullptr; // set by run()
    std::unique_ptr<IgnoredApplications> m_ignoredApplications;
    std::unique_ptr<ClipItemManager> m_clipItems;
    std::unique_ptr<HotKeyManager> m_hotKeys;
    std::unique_ptr<AutoStartManager> m_autoStart;
    std::unique_ptr<ClipboardShortcutManager> m_shortcuts;
    std::unique_ptr<CloudSyncManager> m_cloud;
    std::unique_ptr<AppSettingsManager> m_settings;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<TallybirdApp> m_app;
    QString m_movedAsideDatabase;
    // Whether the window was hidden when start-up began: a start meant to wait in the tray. A
    // window hidden later (by a toggle while the core was loading) is the user's choice.
    const bool m_startedHidden;
    // The window shows only because there was no tray, and the user has not touched it since.
    bool m_shownForLackOfTray = false;
    std::unique_ptr<QObject> m_touchWatch;
};

} // namespace tallybird

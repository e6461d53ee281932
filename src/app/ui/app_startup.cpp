#include "app_startup.h"

#include "app_icon.h"
#include "app_settings_manager.h"
#include "auto_start_manager.h"
#include "clear_history_menu_item.h"
#include "clip_item_manager.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "hot_key_manager.h"
#include "main_menu_item.h"
#include "main_window.h"
#include "tallybird_app.h"
#include "main_page.h"
#include "pause_menu_item.h"
#include "qt_tray_backend.h"
#include "tray_icon.h"
#include "window_visibility.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QFontDatabase>
#include <QFuture>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <chrono>

namespace tallybird {

namespace {

// Awaits an optional service's init; a failure is a diagnostic, never the end of start-up.
QCoro::Task<void> initOrReport(QCoro::Task<void> init, const char *service)
{
    try {
        co_await std::move(init);
    } catch (const std::exception &e) {
        qWarning("Error initialising %s: %s", service, qUtf8Printable(failureText(e)));
    }
}

// How long a window that is to show waits for the history's first batch.
constexpr std::chrono::milliseconds kFirstBatchBound(150);
// How long the tray waits for a window that was asked to show but has not painted.
constexpr std::chrono::milliseconds kFirstFrameBound(250);

// Fires `timer` at once when the watched window paints for the first time, so that the timer
// runs out right after that frame has gone to the screen.
class FirstPaintFilter final : public QObject
{
public:
    explicit FirstPaintFilter(QTimer &timer) : m_timer(timer) {}

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            m_timer.start(0);
        }
        return false;
    }

private:
    QTimer &m_timer;
    bool m_seen = false;
};

// Completes once `window` has painted its first frame, or after `bound` when it has not.
QCoro::Task<void> firstFrameOrBound(QWidget &window, std::chrono::milliseconds bound)
{
    QTimer timer;
    timer.setSingleShot(true);
    FirstPaintFilter filter(timer);
    window.installEventFilter(&filter);
    timer.start(bound);
    co_await qCoro(&timer, &QTimer::timeout);
    window.removeEventFilter(&filter);
}

QCoro::Task<void> runAfterFirstFrame(QWidget &window, std::function<void()> then)
{
    co_await firstFrameOrBound(window, kFirstFrameBound);
    then();
}

// Notes the user's first key press, click or scroll in `window`, and the window's hiding.
// Watches the whole application for as long as it lives: input goes to the focused or
// pointed-at child, not to the window itself.
class TouchWatch final : public QObject
{
public:
    TouchWatch(QWidget &window, std::function<void()> touched)
        : m_window(&window), m_touched(std::move(touched))
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        const bool input = type == QEvent::KeyPress || type == QEvent::MouseButtonPress ||
                           type == QEvent::Wheel;
        if (!input && !(type == QEvent::Hide && watched == m_window))
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (m_window && widget && (widget == m_window || m_window->isAncestorOf(widget)))
            m_touched();
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_touched;
};

// Hides the main window through the host; nobody awaits it.
QCoro::Task<void> hideWindowReportingFailure(WindowHost &host)
{
    try {
        co_await hideMainWindow(host);
    } catch (const std::exception &e) {
        qWarning("Error hiding the main window: %s", qUtf8Printable(failureText(e)));
    }
}

QString startupTr(const char *text)
{
    return QCoreApplication::translate("tallybird::Startup", text);
}

} // namespace

AppStartup::AppStartup(MainWindow &window, WindowHost &host, Options options)
    : m_window(window), m_host(host), m_options(std::move(options)),
      m_startedHidden(!window.isVisible())
{
}

AppStartup::~AppStartup() = default;

void AppStartup::warmUpToolkitCaches()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        // The font database first: the shell's first text layout needs it soonest.
        QFontDatabase::families();
        QImageReader::supportedImageFormats();
        promise->finish();
    });
    // The toolkit goes away with the application object: an app that leaves while the work
    // runs (a failed start) waits for it first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                     [done]() mutable { done.waitForFinished(); });
}

void AppStartup::afterFirstFrame(QWidget *window, std::function<void()> then)
{
    if (!window || !window->isVisible()) {
        QTimer::singleShot(0, qApp, std::move(then));
        return;
    }
    runAfterFirstFrame(*window, std::move(then)); // nobody awaits it; it frees itself
}

QList<TrayMenuItem> AppStartup::trayMenu(bool paused)
{
    QList<TrayMenuItem> items;
    for (MainMenuItem item : allMainMenuItems()) {
        if (item == MainMenuItem::exit) {
            items << TrayMenuItem::divider();
            // The pause group comes with ids of its own, after those of the entries above and
            // Exit, so those keep theirs whichever pause entries show.
            TrayMenuItem divider = TrayMenuItem::divider();
            divider.id = kFirstPauseTrayId;
            for (PauseMenuItem pause : pauseMenuItems(paused)) {
                TrayMenuItem entry =
                    TrayMenuItem::entry(pauseMenuItemName(pause), pauseMenuItemLabel(pause));
                entry.id = kFirstPauseTrayId + 1 + int(pause);
                items << entry;
            }
            TrayMenuItem clear =
                TrayMenuItem::entry(clearHistoryMenuItemName(), clearHistoryMenuItemLabel());
            clear.id = kClearHistoryTrayId;
            items << clear << divider;
        }
        items << TrayMenuItem::entry(mainMenuItemName(item), mainMenuItemLabel(item));
    }
    return items;
}

void AppStartup::showRecordingState()
{
    const bool paused = m_clipItems->isPaused();
    m_tray->setContextMenu(trayMenu(paused));
    m_tray->setToolTip(recordingToolTip(paused, m_clipItems->pausedUntil()));
    m_tray->setIconDimmed(paused);
}

QString AppStartup::movedAsideNoticeText(const QString &path)
{
    return startupTr("Tallybird could not read its history file, so it started a new, empty "
                     "history. The old file is kept as %1.")
        .arg(path);
}

QString AppStartup::noTrayNoticeText()
{
    return startupTr("This desktop has no system tray, so Tallybird shows no tray icon. Closing "
                     "this window exits Tallybird. When the window is hidden, start Tallybird "
                     "again, or use the global shortcut set under Preference, to bring it back.");
}

ClipListWidget *AppStartup::historyList() const
{
    if (!m_app || !m_app->mainPage())
        return nullptr;
    return qobject_cast<ClipListWidget *>(
        m_app->mainPage()->page(int(MainMenuItem::clipboardRecord)));
}

void AppStartup::toggleAsHotkey()
{
    if (m_hotKeys)
        m_hotKeys->onHotKeyTriggered();
    else
        toggleMainWindow(m_host);
}

QCoro::Task<void> AppStartup::run()
{
    if (m_options.core) {
        m_core = m_options.core;
    } else {
        co_await CoreLib::init();
        m_core = &CoreLib::instance();
    }
    CoreLibApi &core = *m_core;
    // While the services start, a worker fills the caches that building the shell needs.
    warmUpToolkitCaches();

    m_ignoredApplications = std::make_unique<IgnoredApplications>();
    m_clipItems = std::make_unique<ClipItemManager>(core);
    m_clipItems->setIgnoredApplications(m_ignoredApplications.get());
    co_await m_clipItems->startMonitor();
    // The history stream's first batch (a reset; it comes for an empty history too) notifies.
    bool firstBatchIn = false;
    const QMetaObject::Connection firstBatch =
        QObject::connect(m_clipItems.get(), &ClipItemManager::historyChanged, m_clipItems.get(),
                         [&firstBatchIn] { firstBatchIn = true; });

    ClipItemManager *clipItems = m_clipItems.get();
    m_hotKeys = std::make_unique<HotKeyManager>([clipItems] { clipItems->clearSearchResults(); },
                                                HotKeyManager::hostToggle(m_host));
    m_hotKeys->init([](bool) {}); // registration completes in the background; its result is ignored

    m_autoStart = std::make_unique<AutoStartManager>();
    co_await initOrReport(m_autoStart->init(), "launch at login");

    m_shortcuts = std::make_unique<ClipboardShortcutManager>();
    co_await initOrReport(m_shortcuts->init(), "list shortcuts");

    m_cloud = std::make_unique<CloudSyncManager>(core);

    m_settings = std::make_unique<AppSettingsManager>(core);
    co_await initOrReport(m_settings->init(), "app settings");

    // The tray icon exists before the shell, which listens to it; it is installed below.
    m_tray = std::make_unique<TrayIcon>(m_options.trayBackend ? m_options.trayBackend()
                                                              : std::make_unique<QtTrayBackend>());

    m_services.reset(new AppServices{*m_clipItems, *m_hotKeys, *m_autoStart, *m_shortcuts, *m_cloud,
                                     *m_settings, *m_ignoredApplications});

    m_app = std::make_unique<TallybirdApp>(*m_services, core, core, core, m_tray.get(), m_window,
                                           m_host);

    // A window that is shown, or is to show, gets the shell with the history in it, not an empty
    // list that fills a moment later: until the first batch is in, it shows its bare
    // background. A core that does not answer does not keep the shell away, though.
    const bool showing = m_options.shellReady || m_window.isVisible();
    if (showing && !firstBatchIn) {
        QPointer<QWidget> content = m_window.content();
        if (content)
            content->hide();
        co_await qCoro(m_clipItems.get(), &ClipItemManager::historyChanged, kFirstBatchBound);
        if (content) {
            content->show();
            content->setFocus();
        }
    }
    QObject::disconnect(firstBatch);
    if (m_options.shellReady)
        m_options.shellReady();
    if (showing) {
        co_await firstFrameOrBound(m_window, kFirstFrameBound);
    }
    // The windows' icon (the main window's included) follows the first frame too: setting
    // it renders every size into the window's properties.
    QGuiApplication::setWindowIcon(appIcon());
    co_await initTray();

    co_await learnMovedAsideDatabase();
    if (ClipListWidget *list = historyList(); list && !m_movedAsideDatabase.isEmpty())
        list->showPinnedNotice(QString::fromLatin1(kMovedAsideNotice),
                               movedAsideNoticeText(m_movedAsideDatabase));

    m_tray->watchAvailability(kTrayCheckInterval);
    QObject::connect(m_tray.get(), &TrayIcon::availabilityChanged, m_tray.get(),
                     [this](bool available) { applyTrayAvailability(available, false); });
    applyTrayAvailability(m_tray->isAvailable(), true);

    m_app->mainPage()->buildPendingPages();
}

QCoro::Task<void> AppStartup::learnMovedAsideDatabase()
{
    try {
        m_movedAsideDatabase = QString::fromStdString(co_await m_core->getMovedAsideDatabase());
    } catch (const std::exception &e) {
        qWarning("Error asking the core about a replaced history file: %s",
                 qUtf8Printable(failureText(e)));
    }
}

void AppStartup::applyTrayAvailability(bool available, bool atStart)
{
    ClipListWidget *list = historyList();
    const QString key = QString::fromLatin1(kNoTrayNotice);
    if (available) {
        m_window.setCloseHandler({});
        if (list)
            list->removePinnedNotice(key);
        // A start meant to wait in the tray showed the window only for want of one.
        if (std::exchange(m_shownForLackOfTray, false) && m_window.isVisible())
            hideWindowReportingFailure(m_host);
        m_touchWatch.reset();
        return;
    }
    // Without a tray a closed window could not be brought back: closing exits instead (the
    // exit sequence asks first).
    MainPage *home = m_app ? m_app->mainPage() : nullptr;
    m_window.setCloseHandler([home = QPointer<MainPage>(home)] {
        if (home)
            home->onMainMenuSelected(MainMenuItem::exit);
    });
    if (list)
        list->showPinnedNotice(key, noTrayNoticeText());
    if (atStart && m_startedHidden && !m_window.isVisible()) {
        showMainWindow(m_host);
        m_shownForLackOfTray = true;
        m_touchWatch = std::make_unique<TouchWatch>(m_window, [this] {
            m_shownForLackOfTray = false;
            // Once is enough: the watch goes after the event it saw.
            if (m_touchWatch)
                m_touchWatch.release()->deleteLater();
        });
    }
}

QCoro::Task<void> AppStartup::initTray()
{
    m_tray->setIcon(QString::fromLatin1(kTrayIconAsset));
    showRecordingState();
    // The menu, tooltip and icon follow pausing and resuming (from either menu, or a pause's end).
    QObject::connect(m_clipItems.get(), &ClipItemManager::pauseChanged, m_tray.get(),
                     [this] { showRecordingState(); });
    co_return;
}

} // namespace tallybird

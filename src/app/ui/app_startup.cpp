#include "app_startup.h"

#include "app_icon.h"
#include "app_settings_manager.h"
#include "auto_start_manager.h"
#include "channel_manager.h"
#include "clip_item_manager.h"
#include "clipboard_shortcut_manager.h"
#include "cloud_sync_manager.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "hot_key_manager.h"
#include "main_menu_item.h"
#include "main_window.h"
#include "my_app.h"
#include "my_home_page.h"
#include "qt_tray_backend.h"
#include "tray_icon.h"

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

} // namespace

AppStartup::AppStartup(MainWindow &window, Options options)
    : m_window(window), m_options(std::move(options))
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

QList<TrayMenuItem> AppStartup::trayMenu()
{
    QList<TrayMenuItem> items;
    for (MainMenuItem item : allMainMenuItems()) {
        if (item == MainMenuItem::exit)
            items << TrayMenuItem::divider();
        items << TrayMenuItem::entry(mainMenuItemName(item), mainMenuItemLabel(item));
    }
    return items;
}

void AppStartup::toggleAsHotkey()
{
    if (m_hotKeys)
        m_hotKeys->onHotKeyTriggered();
    else
        ChannelManager().toggleMainWindow();
}

QCoro::Task<void> AppStartup::run()
{
    if (m_options.initCore)
        co_await CoreLib::init();
    // While the services start, a worker fills the caches that building the shell needs.
    warmUpToolkitCaches();

    m_clipItems = std::make_unique<ClipItemManager>();
    co_await m_clipItems->startMonitor();
    // The history stream's first batch (a reset; it comes for an empty history too) notifies.
    bool firstBatchIn = false;
    const QMetaObject::Connection firstBatch =
        QObject::connect(m_clipItems.get(), &ClipItemManager::changed, m_clipItems.get(),
                         [&firstBatchIn] { firstBatchIn = true; });

    ClipItemManager *clipItems = m_clipItems.get();
    m_hotKeys = std::make_unique<HotKeyManager>([clipItems] { clipItems->clearSearchResults(); });
    m_hotKeys->init([](bool) {}); // registration completes in the background; its result is ignored

    m_autoStart = std::make_unique<AutoStartManager>();
    co_await initOrReport(m_autoStart->init(), "launch at login");

    m_shortcuts = std::make_unique<ClipboardShortcutManager>();
    co_await initOrReport(m_shortcuts->init(), "list shortcuts");

    m_cloud = std::make_unique<CloudSyncManager>();

    m_settings = std::make_unique<AppSettingsManager>();
    co_await initOrReport(m_settings->init(), "app settings");

    // The tray icon exists before the shell, which listens to it; it is installed below.
    m_tray = std::make_unique<TrayIcon>(m_options.trayBackend ? m_options.trayBackend()
                                                              : std::make_unique<QtTrayBackend>());

    m_registry.addPlain(*m_hotKeys, QStringLiteral("HotKeyManager"));
    m_registry.addPlain(*m_autoStart, QStringLiteral("AutoStartManager"));
    m_registry.addNotifier(*m_clipItems, QStringLiteral("ClipItemManager"));
    m_registry.addNotifier(*m_shortcuts, QStringLiteral("ClipboardShortcutManager"));
    m_registry.addNotifier(*m_cloud, QStringLiteral("CloudSyncManager"));
    m_registry.addNotifier(*m_settings, QStringLiteral("AppSettingsManager"));

    m_app = std::make_unique<MyApp>(m_registry, m_tray.get(), m_window);

    // A window that is shown, or is to show, gets the shell with the history in it, not an empty
    // list that fills a moment later: until the first batch is in, it shows its bare
    // background. A core that does not answer does not keep the shell away, though.
    const bool showing = m_options.shellReady || m_window.isVisible();
    if (showing && !firstBatchIn) {
        QPointer<QWidget> content = m_window.content();
        if (content)
            content->hide();
        co_await qCoro(m_clipItems.get(), &ClipItemManager::changed, kFirstBatchBound);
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
    m_app->homePage()->buildPendingPages();
}

QCoro::Task<void> AppStartup::initTray()
{
    m_tray->setIcon(QString::fromLatin1(kTrayIconAsset));
    m_tray->setContextMenu(trayMenu());
    m_tray->setToolTip(QStringLiteral("Tallybird"));
    co_return;
}

} // namespace tallybird

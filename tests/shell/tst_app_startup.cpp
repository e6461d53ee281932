// The start-up sequence with the real services over a scripted core: the order in which the
// services reach the core, the registry order, the tray, and the shell in the window.

#include "about_widget.h"
#include "app_startup.h"
#include "clip_item_manager.h"
#include "cloud_widget.h"
#include "core_lib.h"
#include "fake_history_core.h"
#include "main_window.h"
#include "my_app.h"
#include "my_home_page.h"
#include "preference_widget.h"
#include "shell_doubles.h"
#include "sliced_core.h"
#include "test_env.h"
#include "tray_icon.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }
    void runsInOrderAndPublishesServices();
    void showsWindowWithFirstBatchBeforeTray_data();
    void showsWindowWithFirstBatchBeforeTray();
};

void AppStartupTest::runsInOrderAndPublishesServices()
{
    SlicedCore core;
    core.settings.stored.maxHistoryItems = 500;
    CoreLib::setInstanceForTesting(&core);
    ScriptedHost host;
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    // Lives until the process ends, like the app's.
    auto *startup =
        new AppStartup(window, AppStartup::Options{false, [&backend] {
                                                       auto b =
                                                           std::make_unique<RecordingTrayBackend>();
                                                       backend = b.get();
                                                       return b;
                                                   }});
    QVERIFY(!window.content()); // no content before the shell runs

    QCoro::waitFor(startup->run());

    // Step 3 opens the history streams before step 7's first cloud refresh, which comes
    // before step 8's settings refresh.
    const QStringList &calls = core.calls;
    const qsizetype monitor = calls.indexOf("startClipboardMonitor");
    const qsizetype list = calls.indexOf("startClipboardListListener");
    const qsizetype cloud = calls.indexOf("getCloudSyncState");
    const qsizetype settings = calls.indexOf("getAppSettings");
    QVERIFY2(monitor >= 0 && list >= 0 && cloud >= 0 && settings >= 0,
             qPrintable(calls.join(u',')));
    QVERIFY(qMax(monitor, list) < cloud);
    QVERIFY(cloud < settings);

    QCOMPARE(startup->registry().names(),
             QStringList({"HotKeyManager", "AutoStartManager", "ClipItemManager",
                          "ClipboardShortcutManager", "CloudSyncManager", "AppSettingsManager"}));
    // Two plain entries, four change notifiers.
    QStringList notifiers;
    for (const QString &name : startup->registry().names())
        if (startup->registry().isNotifier(name))
            notifiers << name;
    QCOMPARE(notifiers, QStringList({"ClipItemManager", "ClipboardShortcutManager",
                                     "CloudSyncManager", "AppSettingsManager"}));

    QVERIFY(backend);
    QCOMPARE(backend->icon, QString::fromLatin1(AppStartup::kTrayIconAsset));
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
    QCOMPARE(backend->menu.size(), 6);
    QCOMPARE(backend->menu.last().key, QStringLiteral("exit"));

    QVERIFY(startup->app());
    QCOMPARE(window.content(), startup->app()->homePage());
    QCOMPARE(startup->app()->homePage()->title(), QStringLiteral("Tallybird"));
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    // Pages other than the history are built once start-up has finished.
    QTRY_VERIFY(window.findChild<CloudWidget *>() && window.findChild<PreferenceWidget *>() &&
                window.findChild<AboutWidget *>());

    // The tray reaches the page: a menu click switches it.
    startup->tray()->deliverMenuItemClick(2);
    QCOMPARE(startup->app()->homePage()->currentPage(), 2);
    QTRY_VERIFY(host.calls.contains(QStringLiteral("showMainWindow:true")));
}

// The app shows its window at shellReady: by then the history's first batch is in, so the list
// never appears empty before it fills; a core that sends none holds the window back only for a
// short bound. The tray is installed after the window, and run() completes with it installed.
void AppStartupTest::showsWindowWithFirstBatchBeforeTray_data()
{
    QTest::addColumn<bool>("sendBatch");
    QTest::newRow("first batch arrives") << true;
    QTest::newRow("core sends no batch") << false;
}

void AppStartupTest::showsWindowWithFirstBatchBeforeTray()
{
    QFETCH(bool, sendBatch);
    SlicedCore core;
    CoreLib::setInstanceForTesting(&core);
    ScriptedHost host;
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    AppStartup *startup = nullptr;
    int shellReadyCalls = 0;
    qsizetype loadedAtShow = -1;
    bool trayInstalledAtShow = true;
    AppStartup::Options options{false, [&backend] {
                                    auto b = std::make_unique<RecordingTrayBackend>();
                                    backend = b.get();
                                    return b;
                                }};
    options.shellReady = [&] {
        ++shellReadyCalls;
        loadedAtShow = startup->registry().read<ClipItemManager>().model().entries().size();
        trayInstalledAtShow = backend && !backend->icon.isEmpty();
        window.show();
    };
    // Lives until the process ends, like the app's.
    startup = new AppStartup(window, std::move(options));

    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> run = startup->run();
    QVERIFY(core.history.list); // the history stream is open; the window waits for its first batch
    QCOMPARE(shellReadyCalls, 0);
    if (sendBatch) {
        ClipboardListBatch batch;
        batch.reset = true;
        for (const char *id : {"b", "a"}) {
            ClipboardListItem item = listRecord(std::string("entry ") + id);
            item.id = id;
            batch.items.push_back(item);
        }
        core.history.list->controller().addItem(batch);
    }
    QCoro::waitFor(std::move(run));

    QCOMPARE(shellReadyCalls, 1);
    QCOMPARE(loadedAtShow, sendBatch ? 2 : 0);
    QVERIFY2(clock.elapsed() < 5000, "a core without a batch held the window back too long");
    QVERIFY(!trayInstalledAtShow);
    QVERIFY(backend);
    QCOMPARE(backend->icon, QString::fromLatin1(AppStartup::kTrayIconAsset));
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
    QCOMPARE(backend->menu.size(), 6);
    CoreLib::setInstanceForTesting(nullptr);
}

QTEST_MAIN(AppStartupTest)
#include "tst_app_startup.moc"

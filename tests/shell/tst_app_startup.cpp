// The start-up sequence with the real services over a scripted core: the order in which the
// services reach the core, the registry order, the tray, and the shell in the window.

#include "app_startup.h"
#include "core_lib.h"
#include "main_window.h"
#include "my_app.h"
#include "my_home_page.h"
#include "shell_doubles.h"
#include "sliced_core.h"
#include "test_env.h"
#include "tray_icon.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }
    void runsInOrderAndPublishesServices();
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
    auto *startup = new AppStartup(window, AppStartup::Options{false, [&backend] {
                                        auto b = std::make_unique<RecordingTrayBackend>();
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
    QVERIFY2(monitor >= 0 && list >= 0 && cloud >= 0 && settings >= 0, qPrintable(calls.join(u',')));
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

    // The tray reaches the page: a menu click switches it.
    startup->tray()->deliverMenuItemClick(2);
    QCOMPARE(startup->app()->homePage()->currentPage(), 2);
    QTRY_VERIFY(host.calls.contains(QStringLiteral("showMainWindow:true")));
}

QTEST_MAIN(AppStartupTest)
#include "tst_app_startup.moc"

// The start-up sequence with the real services over a scripted core: the order in which the
// services reach the core, the services handed to the pages, the tray, and the shell in the window.

#include "about_widget.h"
#include "app_startup.h"
#include "clip_item_manager.h"
#include "clip_list_widget.h"
#include "clip_pinned_notice.h"
#include "clip_preview_pane.h"
#include "cloud_widget.h"
#include "fake_history_core.h"
#include "ignored_applications.h"
#include "main_window.h"
#include "tallybird_app.h"
#include "main_page.h"
#include "preference_widget.h"
#include "preview_text_view.h"
#include "fake_window_host.h"
#include "shell_doubles.h"
#include "sliced_core.h"
#include "test_env.h"
#include "tray_icon.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// Calls `onShow` when the watched widget is shown.
class ShowWatcher : public QObject
{
public:
    explicit ShowWatcher(std::function<void()> onShow) : m_onShow(std::move(onShow)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_onShow();
        return false;
    }

private:
    std::function<void()> m_onShow;
};

// Runs start-up over the test's core instance with a recording tray whose host is there or
// not. The sequence lives until the process ends, like the app's.
AppStartup *startApp(MainWindow &window, SlicedCore &core, WindowHost &host,
                     bool trayAvailable, RecordingTrayBackend *&backend)
{
    auto *startup = new AppStartup(window, host, AppStartup::Options{&core, [&backend, trayAvailable] {
                                                                   auto b = std::make_unique<RecordingTrayBackend>();
                                                                   b->available = trayAvailable;
                                                                   backend = b.get();
                                                                   return b;
                                                               },
                                                               {}});
    QCoro::waitFor(startup->run());
    return startup;
}

QStringList noticeKeys(const AppStartup &startup)
{
    QStringList keys;
    if (ClipListWidget *list = startup.historyList())
        for (const ClipPinnedNotice *notice : list->pinnedNotices())
            keys << notice->key();
    return keys;
}

QString noticeText(const AppStartup &startup, const char *key)
{
    if (ClipListWidget *list = startup.historyList())
        for (const ClipPinnedNotice *notice : list->pinnedNotices())
            if (notice->key() == QLatin1String(key))
                return notice->text();
    return QString();
}

const QString kMovedAside = QString::fromLatin1(AppStartup::kMovedAsideNotice);
const QString kNoTray = QString::fromLatin1(AppStartup::kNoTrayNotice);

} // namespace

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }
    void runsInOrderAndPublishesServices();
    void showsWindowWithFirstBatchBeforeTray_data();
    void showsWindowWithFirstBatchBeforeTray();
    void startNotices_data();
    void startNotices();
    void windowHiddenDuringStartStaysHidden();
    void closeWithoutTrayRunsTheExitSequence();
    void trayComingAndGoing_data();
    void trayComingAndGoing();
    void trayFollowsRecordingPause();
    void ignoreThisApplicationReachesTheList();
    void previewOpensOverTheHistory();
};

void AppStartupTest::runsInOrderAndPublishesServices()
{
    SlicedCore core;
    core.settings.stored.maxHistoryItems = 500;
    FakeWindowHost host;
    host.holdHideDelays();
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    // Lives until the process ends, like the app's.
    auto *startup =
        new AppStartup(window, host, AppStartup::Options{&core, [&backend] {
                                                       auto b =
                                                           std::make_unique<RecordingTrayBackend>();
                                                       backend = b.get();
                                                       return b;
                                                   }, {}});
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

    QVERIFY(startup->services());

    QVERIFY(backend);
    QCOMPARE(backend->icon, QString::fromLatin1(AppStartup::kTrayIconAsset));
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
    QCOMPARE(backend->menu, startup->tray()->setContextMenu(AppStartup::trayMenu()));
    QCOMPARE(backend->menu.last().key, QStringLiteral("exit"));
    QVERIFY(!backend->dimmed);

    QVERIFY(startup->app());
    QCOMPARE(window.content(), startup->app()->mainPage());
    QCOMPARE(startup->app()->mainPage()->title(), QStringLiteral("Tallybird"));
    QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
    // Pages other than the history are built once start-up has finished.
    QTRY_VERIFY(window.findChild<CloudWidget *>() && window.findChild<PreferenceWidget *>() &&
                window.findChild<AboutWidget *>());

    // The tray reaches the page: a menu click switches it.
    startup->tray()->deliverMenuItemClick(2);
    QCOMPARE(startup->app()->mainPage()->currentPage(), 2);
    QTRY_VERIFY(host.calls.contains(QStringLiteral("show")));
}

// The shell reaches the screen with the history's first batch in, so the list never appears
// empty before it fills; a core that sends none holds it back only for a short bound. Either
// the window shows at shellReady, or it shows before start-up (as the app does) and keeps its
// bare background until then. The tray is installed after the window, and run() completes
// with it installed.
void AppStartupTest::showsWindowWithFirstBatchBeforeTray_data()
{
    QTest::addColumn<bool>("sendBatch");
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("first batch arrives") << true << false;
    QTest::newRow("core sends no batch") << false << false;
    QTest::newRow("window shown first, batch arrives") << true << true;
    QTest::newRow("window shown first, no batch") << false << true;
}

void AppStartupTest::showsWindowWithFirstBatchBeforeTray()
{
    QFETCH(bool, sendBatch);
    QFETCH(bool, shownBefore);
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    AppStartup *startup = nullptr;
    int shellReadyCalls = 0;
    qsizetype loadedAtShow = -1;
    bool trayInstalledAtShow = true;
    AppStartup::Options options{&core, [&backend] {
                                    auto b = std::make_unique<RecordingTrayBackend>();
                                    backend = b.get();
                                    return b;
                                }, {}};
    auto noteShow = [&] {
        loadedAtShow = startup->services()->clipItems.model().entries().size();
        trayInstalledAtShow = backend && !backend->icon.isEmpty();
    };
    ShowWatcher contentShown(noteShow);
    if (shownBefore)
        window.show();
    else
        options.shellReady = [&] {
            ++shellReadyCalls;
            noteShow();
            window.show();
        };
    // Lives until the process ends, like the app's.
    startup = new AppStartup(window, host, std::move(options));

    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> run = startup->run();
    QVERIFY(core.history.list); // the history stream is open; the window waits for its first batch
    QCOMPARE(shellReadyCalls, 0);
    if (shownBefore) {
        // The shell is built but held back: the shown window keeps its bare background.
        QVERIFY(window.content());
        QVERIFY(!window.content()->isVisible());
        window.content()->installEventFilter(&contentShown);
    }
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

    QCOMPARE(shellReadyCalls, shownBefore ? 0 : 1);
    QVERIFY(window.content()->isVisible());
    QCOMPARE(loadedAtShow, sendBatch ? 2 : 0);
    QVERIFY2(clock.elapsed() < 5000, "a core without a batch held the window back too long");
    QVERIFY(!trayInstalledAtShow);
    QVERIFY(backend);
    QCOMPARE(backend->icon, QString::fromLatin1(AppStartup::kTrayIconAsset));
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
    QCOMPARE(backend->menu.size(), AppStartup::trayMenu().size());
}

// What start-up tells the user once, pinned over the history: a history file the core had to
// replace (with where the old one is), and a desktop without a tray, where closing the window
// exits and a start meant to wait in the tray shows the window instead.
void AppStartupTest::startNotices_data()
{
    QTest::addColumn<QString>("movedAside");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QStringList>("notices");
    const QString path = QStringLiteral("/home/u/.local/share/tallybird/tallybird.db.corrupt-20270102-095704");
    QTest::newRow("plain start") << QString() << true << true << QStringList();
    QTest::newRow("plain start, hidden") << QString() << true << false << QStringList();
    QTest::newRow("history file replaced") << path << true << true << QStringList{kMovedAside};
    QTest::newRow("history file replaced, hidden") << path << true << false << QStringList{kMovedAside};
    QTest::newRow("no tray") << QString() << false << true << QStringList{kNoTray};
    QTest::newRow("no tray, hidden") << QString() << false << false << QStringList{kNoTray};
    QTest::newRow("both, hidden") << path << false << false << QStringList{kMovedAside, kNoTray};
}

void AppStartupTest::startNotices()
{
    QFETCH(QString, movedAside);
    QFETCH(bool, tray);
    QFETCH(bool, shownBefore);
    QFETCH(QStringList, notices);
    SlicedCore core;
    core.movedAsideDatabase = movedAside.toStdString();
    FakeWindowHost host;
    host.holdHideDelays();
    MainWindow window;
    if (shownBefore)
        window.show();
    RecordingTrayBackend *backend = nullptr;
    AppStartup *startup = startApp(window, core, host, tray, backend);

    QCOMPARE(noticeKeys(*startup), notices);
    if (!movedAside.isEmpty())
        QVERIFY2(noticeText(*startup, AppStartup::kMovedAsideNotice).contains(movedAside),
                 qPrintable(noticeText(*startup, AppStartup::kMovedAsideNotice)));
    QCOMPARE(window.hasCloseHandler(), !tray);
    // The tray is installed either way: a tray host may still come.
    QCOMPARE(backend->menu.size(), AppStartup::trayMenu().size());
    // Only a window that was to stay hidden, with no tray to wait in, is asked to show.
    QCOMPARE(host.calls.contains(QStringLiteral("show")), !tray && !shownBefore);

    // Each stays until the user dismisses it, and is then gone for this run.
    for (ClipPinnedNotice *notice : startup->historyList()->pinnedNotices())
        QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
    QCOMPARE(noticeKeys(*startup), QStringList());
}

void AppStartupTest::closeWithoutTrayRunsTheExitSequence()
{
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    host.confirmAnswer = false;
    MainWindow window;
    window.show();
    RecordingTrayBackend *backend = nullptr;
    AppStartup *startup = startApp(window, core, host, false, backend);

    // The close is refused and the exit asked for; declined, the window stays.
    QVERIFY(!window.close());
    QTRY_COMPARE(host.calls.count(QStringLiteral("confirmExit")), 1);
    QVERIFY(window.isVisible());
    QVERIFY(!core.calls.contains(QStringLiteral("stopClipboardMonitor")));

    // Once a tray host is there, closing hides the window as usual and asks nothing.
    backend->available = true;
    startup->tray()->checkAvailability();
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QCOMPARE(host.calls.count(QStringLiteral("confirmExit")), 1);
}

// A window shown at start and hidden by the user (tallybird --toggle) while the core was still
// loading stays hidden when start-up finds no tray: only a start meant to wait in the tray is
// shown for want of one.
void AppStartupTest::windowHiddenDuringStartStaysHidden()
{
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    MainWindow window;
    window.show();
    RecordingTrayBackend *backend = nullptr;
    auto *startup = new AppStartup(window, host, AppStartup::Options{&core, [&backend] {
                                                                   auto b = std::make_unique<RecordingTrayBackend>();
                                                                   b->available = false;
                                                                   backend = b.get();
                                                                   return b;
                                                               },
                                                               {}});
    window.hide(); // the toggle, before the sequence has run
    QCoro::waitFor(startup->run());
    QVERIFY2(!host.calls.contains(QStringLiteral("show")), qPrintable(host.calls.join(u' ')));
    QCOMPARE(noticeKeys(*startup), QStringList{kNoTray});
    QVERIFY(window.hasCloseHandler());
}

// A start at login with no tray yet shows the window; the tray host that starts a moment later
// takes the notice away and, unless the user has turned to the window meanwhile, the window
// goes back to waiting in the tray. A tray that goes away brings the notice back.
void AppStartupTest::trayComingAndGoing_data()
{
    QTest::addColumn<bool>("touched");
    QTest::newRow("window untouched") << false;
    QTest::newRow("user typed in the window") << true;
}

void AppStartupTest::trayComingAndGoing()
{
    QFETCH(bool, touched);
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    MainWindow window;
    RecordingTrayBackend *backend = nullptr;
    AppStartup *startup = startApp(window, core, host, false, backend);
    QTRY_COMPARE(host.calls.count(QStringLiteral("show")), 1);
    window.show(); // what the host does with that request
    QCOMPARE(noticeKeys(*startup), QStringList{kNoTray});
    if (touched)
        QTest::keyClick(window.content(), Qt::Key_Down);

    backend->available = true;
    startup->tray()->checkAvailability();
    QCOMPARE(noticeKeys(*startup), QStringList());
    QVERIFY(!window.hasCloseHandler());
    QCOMPARE(bool(host.pendingDelay), !touched); // the host's hide waits its 200 ms
    if (!touched) {
        host.releaseDelay();
        QTRY_VERIFY(host.calls.contains(QStringLiteral("hide")));
    }

    backend->available = false;
    startup->tray()->checkAvailability();
    QCOMPARE(noticeKeys(*startup), QStringList{kNoTray});
    QVERIFY(window.hasCloseHandler());
    QCoreApplication::processEvents();
    QCOMPARE(host.calls.count(QStringLiteral("show")), 1); // not pushed forward
}

// The tray's menu, tooltip and icon follow a pause, whichever way it starts or ends.
void AppStartupTest::trayFollowsRecordingPause()
{
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    auto *startup = new AppStartup(window, host, AppStartup::Options{&core, [&backend] {
                                       auto b = std::make_unique<RecordingTrayBackend>();
                                       backend = b.get();
                                       return b;
                                   }, {}});
    QCoro::waitFor(startup->run());
    QVERIFY(backend);
    ClipItemManager &history = startup->services()->clipItems;
    const auto keys = [&backend] {
        QStringList out;
        for (const TrayMenuItem &item : backend->menu)
            if (!item.separator)
                out << item.key;
        return out;
    };
    const auto click = [&backend](const QString &key) {
        for (const TrayMenuItem &item : backend->menu)
            if (item.key == key)
                return backend->tray->deliverMenuItemClick(item.id);
        QFAIL(qPrintable(key + " is not in the tray menu"));
    };

    click(QStringLiteral("pauseFiveMinutes"));
    QVERIFY(history.isPaused());
    const QString until = QLocale().toString(history.pausedUntil().time(), QLocale::ShortFormat);
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird: recording paused until ") + until);
    QVERIFY(backend->dimmed);
    QCOMPARE(keys(), QStringList({"clipboardRecord", "preference", "cloud", "about",
                                  "resumeRecording", "clearHistory", "exit"}));

    click(QStringLiteral("resumeRecording"));
    QVERIFY(!history.isPaused());
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
    QVERIFY(!backend->dimmed);
    QVERIFY(keys().contains("pauseUntilResumed"));

    history.pauseRecording(std::nullopt); // the main menu goes to the manager the same way
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird: recording paused until resumed"));
    QVERIFY(backend->dimmed);
    QVERIFY(keys().contains("resumeRecording"));
    history.resumeRecording();
    QCOMPARE(backend->toolTip, QStringLiteral("Tallybird"));
}

// A history row's "Ignore this application" reaches the ignore list the capture consults,
// the preference store and the preferences page.
void AppStartupTest::ignoreThisApplicationReachesTheList()
{
    SlicedCore core;
    FakeWindowHost host;
    host.holdHideDelays();
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    AppStartup *startup = startApp(window, core, host, true, backend);
    ClipListWidget *list = startup->historyList();
    QVERIFY(list);
    QTRY_VERIFY(window.findChild<PreferenceWidget *>());
    const PreferenceWidget *page = window.findChild<PreferenceWidget *>();

    emit list->ignoreApplicationRequested(QStringLiteral("Gimp"));
    emit list->ignoreApplicationRequested(QStringLiteral("gimp")); // listed already: once
    QCOMPARE(startup->services()->ignoredApplications.applications(), QStringList{"Gimp"});
    QCOMPARE(QSettings().value(QStringLiteral("ignoredApplications")).toStringList(), QStringList{"Gimp"});
    QCOMPARE(page->ignoredList()->count(), 1);
    QCOMPARE(page->ignoredList()->item(0)->text(), QStringLiteral("Gimp"));
    QVERIFY(startup->services()->ignoredApplications.remove(QStringLiteral("Gimp")));
}

// The history list's preview request opens the preview over it, with the core's answers.
void AppStartupTest::previewOpensOverTheHistory()
{
    SlicedCore core;
    core.history.stored["kept"] = Bytes{'f', 'u', 'l', 'l'};
    FakeWindowHost host;
    RecordingTrayBackend *backend = nullptr;
    MainWindow window;
    AppStartup *startup = startApp(window, core, host, true, backend);
    ClipListWidget *list = startup->historyList();
    QVERIFY(list);
    auto *pane = list->findChild<ClipPreviewPane *>();
    QVERIFY(pane);
    QVERIFY(!pane->isOpen());

    QSignalSpy loaded(pane, &ClipPreviewPane::loaded);
    ClipItemOptions options;
    options.id = QStringLiteral("kept");
    emit list->previewRequested(ClipItem(ClipFormat::plainText, {}, false, false, {}, options));
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    QVERIFY(pane->isOpen());
    QCOMPARE(pane->textView()->wholeText(), QStringLiteral("full"));
    QVERIFY(core.calls.contains("getClipItemInfo"));
}

QTEST_MAIN(AppStartupTest)

#include "tst_app_startup.moc"

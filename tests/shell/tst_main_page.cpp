// MainPage against a fake window host and a scripted core: the main menu and tray menu, tray clicks, the
// Escape binding and the exit sequence.

#include "app_startup.h"
#include "clip_item_manager.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"
#include "main_menu_item.h"
#include "more_button.h"
#include "main_page.h"
#include "page_body.h"
#include "fake_window_host.h"
#include "shell_doubles.h"
#include "sliced_core.h"
#include "test_env.h"
#include "title_bar.h"
#include "tray_icon.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// Wires a real MainPage, TrayIcon and ClipItemManager to recording doubles of the host, core,
// clipboard and tray backend. A test brings the page to a known state, clears what was recorded so
// far, acts through a menu, the tray or a key event, and then compares the recorded calls. Page
// switches are checked at once, while host calls arrive through the event loop and are waited for.
// Where nothing should happen, the loop is run for a moment before the lists are compared.
struct Fixture
{
    // The core and the host come first because members are destroyed in reverse order, and the
    // objects below were given references to them.
    SlicedCore core;
    FakeWindowHost host;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::unique_ptr<ClipItemManager> clipItems;
    // Not owned: it points into the backend that the tray icon holds, so it is valid only as long
    // as the tray.
    RecordingTrayBackend *trayBackend = nullptr;
    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<MainPage> page;

    Fixture()
    {
        // Keeps a hide delay pending until the test calls releaseDelay, so that no test depends on
        // real time for it.
        host.holdHideDelays();
        clipItems = std::make_unique<ClipItemManager>(core, clipboard);
        auto backend = std::make_unique<RecordingTrayBackend>();
        // Taken before the move, which leaves the local pointer empty.
        trayBackend = backend.get();
        tray = std::make_unique<TrayIcon>(std::move(backend));
        tray->setContextMenu(AppStartup::trayMenu());
        // The page gets plain pointers to the manager and the tray, so both must exist before it
        // and outlive it.
        page = std::make_unique<MainPage>(QStringLiteral("Tallybird"), clipItems.get(), core,
                                          tray.get(), host);
        page->resize(420, 600);
    }
    // Takes the page down before the tray it points to, then runs the event loop once while the
    // manager, host and core still exist. The keyboard state is shared by the whole process, so a
    // Shift key held in one row would otherwise still be held in the next.
    ~Fixture()
    {
        page.reset();
        tray.reset();
        QTest::qWait(0);
        KeyboardState::instance().resetForTesting();
    }

    // Blocks until the coroutine is done, so the monitor is running when this returns.
    void startMonitor() { QCoro::waitFor(clipItems->startMonitor()); }
    // Leaves a search active, then forgets its own queries. A later empty query in the list
    // therefore comes from the action under test, which cleared the search.
    void startSearch()
    {
        QCoro::waitFor(clipItems->search(QByteArray("needle")));
        core.history.queries.clear();
    }
    // Looks up the id in the tray's current menu, for example 2 for "cloud". A key that is not in
    // the menu gives -1, which no entry uses. Separators share the empty key, so they cannot be
    // told apart here.
    int trayId(const QString &key) const
    {
        for (const TrayMenuItem &item : tray->menu())
            if (item.key == key)
                return item.id;
        return -1;
    }
};

} // namespace

// Qt Test calls a test function once for each row of its _data function, and each call builds its
// own Fixture, so recorded calls do not carry over between rows.
class MainPageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateEnvironment(); }

    void titleBarAndMainMenu();
    void trayMenuEntries();
    void menuChoiceShowsWindowOnItsPage_data();
    void menuChoiceShowsWindowOnItsPage();
    void trayMenuClicks_data();
    void trayMenuClicks();
    void trayLeftClickToggles_data();
    void trayLeftClickToggles();
    void trayRightClickPopsUpMenu();
    void escapeHidesAfterDelay_data();
    void escapeHidesAfterDelay();
    void exitDeclinedChangesNothing();
    void exitStopsMonitorThenShutsDownAndExits_data();
    void exitStopsMonitorThenShutsDownAndExits();
    void shutdownErrorIsPrintedAndStillExits_data();
    void shutdownErrorIsPrintedAndStillExits();
    void deferredPagesAreBuiltOnceWhenChosenOrWhenPending();
    void pauseAndResumeFromEitherMenu_data();
    void pauseAndResumeFromEitherMenu();
    void clearHistoryAsksFirst_data();
    void clearHistoryAsksFirst();
};

void MainPageTest::titleBarAndMainMenu()
{
    Fixture f;
    QCOMPARE(f.page->title(), QStringLiteral("Tallybird"));
    QCOMPARE(f.page->currentPage(), 0);
    QCOMPARE(f.page->body()->stack()->count(), 4);
    // With this policy neither a click nor Tab moves the keyboard focus to the menu button.
    QCOMPARE(f.page->titleBar()->menuButton()->focusPolicy(), Qt::NoFocus);

    const QList<QAction *> actions = f.page->titleBar()->menu()->actions();
    QStringList labels;
    for (QAction *a : actions) {
        if (!a->isVisible())
            continue; // Resume, while recording
        QVERIFY(a->isEnabled());
        labels << (a->isSeparator() ? QStringLiteral("---") : a->text());
    }
    QCOMPARE(labels, QStringList({"Clipboard", "Preference", "Cloud", "About", "---",
                                  "Pause recording for 5 minutes", "Pause recording for 1 hour",
                                  "Pause recording until resumed", "Clear history…", "---",
                                  "Exit"}));

    // Choosing from the main menu reaches the same handler as the tray.
    actions[3]->trigger();
    // Menu positions 0 to 3 match the page indexes, so the fourth entry, About, leads to page 3.
    QCOMPARE(f.page->currentPage(), 3);
}

void MainPageTest::trayMenuEntries()
{
    Fixture f;
    const QList<TrayMenuItem> &menu = f.trayBackend->menu;
    QStringList keys, labels;
    QList<int> ids;
    int selectable = 0;
    for (const TrayMenuItem &item : menu) {
        ids << item.id;
        keys << item.key;
        labels << item.label;
        if (!item.separator && item.enabled)
            ++selectable;
        // Separators are exactly the disabled entries, so a click on one can be told from a
        // choice.
        QCOMPARE(item.separator, !item.enabled);
    }
    QCOMPARE(keys, QStringList({"clipboardRecord", "preference", "cloud", "about", "",
                                "pauseFiveMinutes", "pauseOneHour", "pauseUntilResumed",
                                "clearHistory", "", "exit"}));
    QCOMPARE(labels, QStringList({"Clipboard", "Preference", "Cloud", "About", "",
                                  "Pause recording for 5 minutes", "Pause recording for 1 hour",
                                  "Pause recording until resumed", "Clear history…", "",
                                  "Exit"}));
    // The page entries and Exit keep the ids 0-5 they had before the pause group came, the
    // pause group 6-10; Clear history takes the next one.
    QCOMPARE(ids, QList<int>({0, 1, 2, 3, 4, 7, 8, 9, 11, 6, 5}));
    // Eleven entries less the two separators.
    QCOMPARE(selectable, 9);

    // Paused, the group holds only the entry that resumes; every other id stays.
    const QList<TrayMenuItem> paused = f.tray->setContextMenu(AppStartup::trayMenu(true));
    QStringList pausedKeys;
    QList<int> pausedIds;
    for (const TrayMenuItem &item : paused) {
        pausedKeys << item.key;
        pausedIds << item.id;
    }
    QCOMPARE(pausedKeys, QStringList({"clipboardRecord", "preference", "cloud", "about", "",
                                      "resumeRecording", "clearHistory", "", "exit"}));
    // Ids 7, 8 and 9 give way to 10. Ids are therefore not positions, and a click must be resolved
    // by id.
    QCOMPARE(pausedIds, QList<int>({0, 1, 2, 3, 4, 10, 11, 6, 5}));
}

void MainPageTest::menuChoiceShowsWindowOnItsPage_data()
{
    QTest::addColumn<int>("item");
    // Exit has no page and asks the host first, so it has tests of its own.
    for (MainMenuItem item : allMainMenuItems())
        if (item != MainMenuItem::exit)
            QTest::newRow(qPrintable(mainMenuItemName(item))) << int(item);
}

void MainPageTest::menuChoiceShowsWindowOnItsPage()
{
    QFETCH(int, item);
    Fixture f;
    f.startMonitor();
    f.startSearch();
    // Page 0 is current from the start, so choosing it would prove nothing without leaving it
    // first.
    if (item == 0) {
        f.page->onMainMenuSelected(MainMenuItem::about); // start elsewhere so index 0 is a change
        QTRY_COMPARE(f.host.calls.size(), 1);
    }
    f.host.calls.clear();
    f.core.history.queries.clear();
    // Choosing About above has already cleared the first search, so one is started again for the
    // choice below to clear.
    f.startSearch();

    f.page->onMainMenuSelected(MainMenuItem(item));

    QCOMPARE(f.page->currentPage(), item); // at once
    QTRY_COMPARE(f.host.calls, QStringList({"show"}));
    // Exactly one query with empty text: the search is dropped once, not once for the page and
    // again for the window.
    QCOMPARE(f.core.history.queries, std::vector<QByteArray>({QByteArray()})); // search cleared
}

void MainPageTest::trayMenuClicks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("id"); // used when key is empty
    QTest::addColumn<int>("expectedPage");
    QTest::addColumn<QStringList>("expectedHostCalls");
    QTest::newRow("Cloud while hidden")
        << QStringLiteral("cloud") << 0 << 2 << QStringList({"show"});
    QTest::newRow("About") << QStringLiteral("about") << 0 << 3
                           << QStringList({"show"});
    // 4 is the id of the first separator, while 77 and -1 belong to no entry. The page must ignore
    // all three.
    QTest::newRow("separator") << QString() << 4 << 0 << QStringList();
    QTest::newRow("unknown id") << QString() << 77 << 0 << QStringList();
    QTest::newRow("negative id") << QString() << -1 << 0 << QStringList();
    // The page stays at 0: Exit is a question to the host, not a page change.
    QTest::newRow("Exit asks the host")
        << QStringLiteral("exit") << 0 << 0 << QStringList({"confirmExit", "exit"});
}

void MainPageTest::trayMenuClicks()
{
    QFETCH(QString, key);
    QFETCH(int, id);
    QFETCH(int, expectedPage);
    QFETCH(QStringList, expectedHostCalls);

    Fixture f;
    f.startMonitor();
    f.startSearch();
    f.tray->deliverMenuItemClick(key.isEmpty() ? id : f.trayId(key));

    QCOMPARE(f.page->currentPage(), expectedPage);
    if (expectedHostCalls.isEmpty()) {
        // There is no call to wait for, so the loop runs for 20 ms to give an unwanted one time to
        // arrive.
        QTest::qWait(20);
        QCOMPARE(f.host.calls, QStringList());
        QVERIFY(f.core.history.queries.empty()); // the search stays
    } else {
        QTRY_COMPARE(f.host.calls, expectedHostCalls);
    }
    if (key == QLatin1String("cloud"))
        QCOMPARE(f.core.history.queries, std::vector<QByteArray>({QByteArray()}));
}

void MainPageTest::trayLeftClickToggles_data()
{
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("expectedShow");
    QTest::newRow("hidden: shows") << false << QStringLiteral("show");
    QTest::newRow("shown: hides") << true << QStringLiteral("hide");
}

void MainPageTest::trayLeftClickToggles()
{
    QFETCH(bool, shown);
    QFETCH(QString, expectedShow);
    Fixture f;
    f.startMonitor();
    // Leaves the start page, so that the last check can tell "kept its page" from "went back to
    // page 0".
    f.page->onMainMenuSelected(MainMenuItem::about);
    QTRY_COMPARE(f.host.calls.size(), 1);
    // Comes after the menu choice, which would have cleared the search.
    f.startSearch();
    f.host.calls.clear();
    f.host.shown = shown;

    f.tray->deliverMouseDown();
    f.tray->deliverMouseUp(); // releases do nothing

    // The page asks the host whether the window is shown and acts on the answer; it keeps no state
    // of its own that could differ from the window.
    QTRY_COMPARE(f.host.calls, QStringList({"isShown", expectedShow}));
    // The search is cleared on hiding as well as on showing.
    QCOMPARE(f.core.history.queries, std::vector<QByteArray>({QByteArray()}));
    QCOMPARE(f.page->currentPage(), 3); // shows again on the page it had
}

void MainPageTest::trayRightClickPopsUpMenu()
{
    Fixture f;
    f.tray->deliverRightMouseDown();
    f.tray->deliverRightMouseUp();
    // One pop-up for press and release together, and the window is left alone.
    QCOMPARE(f.trayBackend->popUps, 1);
    QTest::qWait(20);
    QCOMPARE(f.host.calls, QStringList());
}

void MainPageTest::escapeHidesAfterDelay_data()
{
    QTest::addColumn<bool>("shiftHeld");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("hides");
    QTest::newRow("Escape alone") << false << false << true;
    // Only a fresh press of Escape without Shift hides the window. A key kept down sends
    // auto-repeat events, which must not start the delay.
    QTest::newRow("Escape while Shift is held") << true << false << false;
    QTest::newRow("auto-repeat") << false << true << false;
}

void MainPageTest::escapeHidesAfterDelay()
{
    QFETCH(bool, shiftHeld);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, hides);

    Fixture f;
    f.page->onMainMenuSelected(MainMenuItem::about);
    QTRY_COMPARE(f.host.calls.size(), 1);
    f.host.calls.clear();

    // The key event below carries no modifier, so the held Shift can reach the page only through
    // KeyboardState.
    if (shiftHeld)
        KeyboardState::instance().handleKeyEvent(
            {HardwareKeyEvent::Type::Down, 0x32, keys::shiftLeft, false});
    // The event goes to the page that is showing, About at index 3. sendEvent returns after it has
    // been handled, so the pending delay can be checked right away.
    QWidget *target = f.page->page(3);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(target, &press);

    if (!hides) {
        QTest::qWait(20);
        QVERIFY(!f.host.pendingDelay);
        QCOMPARE(f.host.calls, QStringList());
        return;
    }
    // Nothing goes to the host during the 200 ms delay.
    QVERIFY(f.host.pendingDelay);
    QCOMPARE(f.host.delayInterval, std::chrono::milliseconds(200));
    QTest::qWait(20);
    QCOMPARE(f.host.calls, QStringList());
    // Ends the held delay by hand; only now may the hide reach the host.
    f.host.releaseDelay();
    QTRY_COMPARE(f.host.calls, QStringList({"hide"}));
}

void MainPageTest::exitDeclinedChangesNothing()
{
    Fixture f;
    f.startMonitor();
    // A page other than the first shows that a declined exit does not move the page either.
    f.page->onMainMenuSelected(MainMenuItem::cloud);
    QTRY_COMPARE(f.host.calls.size(), 1);
    f.host.calls.clear();
    f.core.calls.clear();
    f.host.confirmAnswer = false;

    f.page->onMainMenuSelected(MainMenuItem::exit);

    QTRY_COMPARE(f.host.calls, QStringList({"confirmExit"}));
    // The question is already recorded at this point. The extra wait gives a wrong "exit" after it
    // time to show up.
    QTest::qWait(20);
    QCOMPARE(f.host.calls, QStringList({"confirmExit"}));
    // Neither the monitor nor cloud sync may be stopped before the user has agreed.
    QCOMPARE(f.core.calls, QStringList());
    QVERIFY(f.clipItems->isMonitoring());
    QCOMPARE(f.page->currentPage(), 2);
}

void MainPageTest::exitStopsMonitorThenShutsDownAndExits_data()
{
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<QStringList>("expectedCoreCalls");
    // The order is part of the check: the monitor, then the list listener, then cloud sync. With
    // the monitor not running, the two stop calls are left out.
    QTest::newRow("monitor running")
        << true
        << QStringList({"stopClipboardMonitor", "stopClipboardListListener", "shutdownCloudSync"});
    QTest::newRow("monitor already stopped") << false << QStringList({"shutdownCloudSync"});
}

void MainPageTest::exitStopsMonitorThenShutsDownAndExits()
{
    QFETCH(bool, monitoring);
    QFETCH(QStringList, expectedCoreCalls);
    Fixture f;
    if (monitoring)
        f.startMonitor();
    // Drops what starting the monitor recorded, so that only calls of the exit sequence remain.
    f.core.calls.clear();

    f.page->onMainMenuSelected(MainMenuItem::exit);

    QTRY_COMPARE(f.host.calls, QStringList({"confirmExit", "exit"}));
    // Compared without another wait: by the time the host has been told to exit, the core calls
    // must be done.
    QCOMPARE(f.core.calls, expectedCoreCalls);
    QVERIFY(!f.clipItems->isMonitoring());
    QCOMPARE(f.clipboard->emptyWrites, monitoring ? 1 : 0); // the pending notification flushed
}

void MainPageTest::shutdownErrorIsPrintedAndStillExits_data()
{
    QTest::addColumn<bool>("callFails");
    QTest::addColumn<QString>("line");
    QTest::newRow("error text answered")
        << false << QStringLiteral("Error shutting down cloud sync: remote lock still held");
    QTest::newRow("call fails") << true
                                << QStringLiteral(
                                       "Error shutting down cloud sync: CoreLibPanic(worker gone)");
}

void MainPageTest::shutdownErrorIsPrintedAndStillExits()
{
    QFETCH(bool, callFails);
    QFETCH(QString, line);
    Fixture f;
    // Shutdown can go wrong in two ways: the call throws, or it returns a text that describes the
    // error. Both must end in a printed line with the same prefix, and neither may keep the app
    // from exiting.
    if (callFails)
        f.core.cloud.shutdownFailure = [] {
            throw CoreLibPanic(QStringLiteral("worker gone"));
        };
    else
        f.core.cloud.shutdownAnswer = "remote lock still held";

    QTest::ignoreMessage(QtWarningMsg, qPrintable(line)); // fails the test if never printed
    f.page->onMainMenuSelected(MainMenuItem::exit);
    QTRY_COMPARE(f.host.calls, QStringList({"confirmExit", "exit"}));
}

// A page left to a builder is built the first time it is chosen, lands at its index and is
// shown; the pages still pending are built later, each exactly once.
void MainPageTest::deferredPagesAreBuiltOnceWhenChosenOrWhenPending()
{
    Fixture f;
    int builds[MainPage::kPageCount] = {};
    QWidget *built[MainPage::kPageCount] = {};
    // Starts at 1, so page 0 has no builder and its slots in both arrays stay unused.
    for (int i = 1; i < MainPage::kPageCount; ++i) {
        // The index is captured by value because the builders run after the loop variable is gone;
        // the arrays are captured by reference so that the test sees the results.
        f.page->setPageBuilder(i, [&, i] {
            ++builds[i];
            built[i] = new QWidget;
            return built[i];
        });
    }
    // Setting a builder must not run it.
    QCOMPARE(builds[2], 0);

    f.page->onMainMenuSelected(MainMenuItem::cloud);
    // Checked without waiting: the chosen page is built within the call, as it has to be there to
    // be shown.
    QCOMPARE(builds[2], 1);
    QCOMPARE(f.page->currentPage(), 2);
    QCOMPARE(f.page->body()->stack()->currentWidget(), built[2]);
    QCOMPARE(builds[1] + builds[3], 0);

    f.page->buildPendingPages();
    QTRY_VERIFY(builds[1] == 1 && builds[3] == 1);
    // Gives a second build of the same page time to happen before the counts are compared.
    QTest::qWait(20);
    QCOMPARE(builds[1], 1);
    QCOMPARE(builds[2], 1);
    QCOMPARE(builds[3], 1);
    // A built page takes its place in the stack instead of being added as an extra one.
    QCOMPARE(f.page->body()->stack()->count(), MainPage::kPageCount);
    for (int i = 1; i < MainPage::kPageCount; ++i)
        QCOMPARE(f.page->page(i), built[i]);
    QCOMPARE(f.page->currentPage(), 2); // building the others did not switch the page
}
void MainPageTest::pauseAndResumeFromEitherMenu_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::newRow("tray menu") << true;
    QTest::newRow("main menu") << false;
}

// Either menu pauses and resumes the history's recording without touching the window; the main
// menu offers Resume only while paused, the pauses only while not.
void MainPageTest::pauseAndResumeFromEitherMenu()
{
    QFETCH(bool, fromTray);
    Fixture f;
    f.startMonitor();
    QMenu *menu = f.page->titleBar()->menu();
    // Skips hidden actions and separators, so the list holds just what the user can choose.
    const auto visibleLabels = [menu] {
        QStringList labels;
        for (QAction *a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                labels << a->text();
        return labels;
    };
    // Picks an entry the way a user would, from the menu the row names, and fails if that menu
    // does not offer it.
    const auto choose = [&](PauseMenuItem item) {
        if (fromTray) {
            // The fixture sets the tray menu only once, in the unpaused form. It is set again here
            // from the current state; otherwise "resumeRecording" would not be found and trayId
            // would give -1.
            f.tray->setContextMenu(AppStartup::trayMenu(f.clipItems->isPaused()));
            const int id = f.trayId(pauseMenuItemName(item));
            QVERIFY(id >= 0);
            f.tray->deliverMenuItemClick(id);
            return;
        }
        // Only visible entries count: a Resume that exists but is hidden cannot be chosen.
        for (QAction *a : menu->actions())
            if (a->isVisible() && a->text() == pauseMenuItemLabel(item)) {
                a->trigger();
                return;
            }
        QFAIL("the entry is not in the main menu");
    };

    choose(PauseMenuItem::oneHour);
    QVERIFY(f.clipItems->isPaused());
    // One hour is 3600 seconds. The end was fixed a moment ago, so slightly less is left, such as
    // 3599; the lower bound allows a slow machine ten seconds.
    const qint64 ahead = QDateTime::currentDateTime().secsTo(f.clipItems->pausedUntil());
    QVERIFY(ahead > 3590 && ahead <= 3600);
    QCOMPARE(visibleLabels(), QStringList({"Clipboard", "Preference", "Cloud", "About",
                                           "Resume recording", "Clear history…", "Exit"}));

    choose(PauseMenuItem::resume);
    QVERIFY(!f.clipItems->isPaused());
    QVERIFY(visibleLabels().contains("Pause recording for 5 minutes"));
    QVERIFY(!visibleLabels().contains("Resume recording"));

    choose(PauseMenuItem::untilResumed);
    QVERIFY(f.clipItems->isPaused());
    // A pause without an end has an invalid time, so code that reads pausedUntil must ask isPaused
    // first.
    QVERIFY(!f.clipItems->pausedUntil().isValid());
    QTest::qWait(0);
    QVERIFY(f.host.calls.isEmpty()); // the window was neither shown nor hidden
}

void MainPageTest::clearHistoryAsksFirst_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("tray, confirmed") << true << true;
    QTest::newRow("tray, cancelled") << true << false;
    QTest::newRow("main menu, confirmed") << false << true;
    QTest::newRow("main menu, cancelled") << false << false;
}

// Either menu asks before the history goes, says what stays and that synced devices lose the
// rest too, and clears only when confirmed. From the tray the window shows under the question.
void MainPageTest::clearHistoryAsksFirst()
{
    QFETCH(bool, fromTray);
    QFETCH(bool, confirm);
    Fixture f;
    f.startMonitor();
    if (fromTray) {
        f.tray->deliverMenuItemClick(AppStartup::kClearHistoryTrayId);
        QTest::qWait(0);
        QVERIFY(f.host.calls.contains(QStringLiteral("show")));
    } else {
        // Found by object name, so this does not depend on the label.
        QAction *clear = nullptr;
        for (QAction *a : f.page->titleBar()->menu()->actions())
            if (a->objectName() == QStringLiteral("clearHistory"))
                clear = a;
        QVERIFY(clear);
        clear->trigger();
    }
    // The QPointer turns null when the box is deleted, which the wait after the click relies on.
    QPointer<QMessageBox> box = f.page->clearHistoryDialog();
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("Clear the clipboard history?"));
    QVERIFY(box->informativeText().contains(QStringLiteral("Pinned entries stay")));
    QVERIFY(box->informativeText().contains(QStringLiteral("every device synced")));
    // Pressing Enter without reading must not clear the history.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    QCOMPARE(f.core.history.clears, 0); // nothing before the answer

    // Cancel is a standard button and is found by its role; the confirming button is a custom one
    // and is found by its text.
    QAbstractButton *answer = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (confirm ? b->text() == QStringLiteral("Clear history") : b == box->button(QMessageBox::Cancel))
            answer = b;
    QVERIFY(answer);
    answer->click();
    // The box must also be gone after the answer, not just hidden.
    QTRY_VERIFY(!box);
    QTest::qWait(0);
    // One clear when confirmed, none when cancelled, from either menu.
    QCOMPARE(f.core.history.clears, confirm ? 1 : 0);
}

// Widgets, menus and message boxes need a QApplication, which this macro creates.
QTEST_MAIN(MainPageTest)
#include "tst_main_page.moc"

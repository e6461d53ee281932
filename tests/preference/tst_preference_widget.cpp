// The preferences page over the real services (with fake grab backend and core): its texts,
// the hotkey and list-shortcut capture flows driven by key events, the reset buttons, launch
// at login, the capacity slider, retention by age and the ignored applications.

#include "busy_indicator.h"
#include "capture_button.h"
#include "clear_stale_hardware_keys.h"
#include "ignored_applications.h"
#include "keyboard_state_filter.h"
#include "page_fixture.h"
#include "preference_widget.h"
#include "test_env.h"
#include "theme_label.h"
#include "toggle_switch.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace tallybird;
using tallybird::test::PageFixture;

namespace {

// Key codes in the form that HotKeyItem, the stored "showMainMenu.key" value and the grab
// backend's usage field share. They are not Qt::Key values: a test presses Qt::Key_K and expects
// keyK to come out.
constexpr int keyV = 0x00070019;
constexpr int keyK = 0x0007000E;

// The flags are positional. The second and third are Ctrl and Shift, which is why this item with
// keyK is shown as "Ctrl + Shift + K".
HotKeyItem ctrlShift(int key)
{
    return HotKeyItem{false, true, true, false, key};
}

// The system's launch-at-login registration of the app: the autostart desktop entry, on
// Windows the value under the current user's Run key.
#ifdef Q_OS_WIN
QSettings runKey()
{
    // NativeFormat makes QSettings take the string as a registry path. QSettings cannot be copied;
    // returning it by value works because the temporary is built directly in the caller.
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                     QSettings::NativeFormat);
}
bool registrationExists()
{
    return runKey().contains(QStringLiteral("Tallybird"));
}
void removeRegistration()
{
    runKey().remove(QStringLiteral("Tallybird"));
}
#else
bool registrationExists()
{
    // Looks at the entry on disk and not at LaunchAtLogin's own answer, so a switch that only
    // changes its looks does not pass.
    return QFile::exists(LaunchAtLogin::desktopEntryPath());
}
void removeRegistration()
{
    // When there is no entry, QFile::remove just returns false. The result is ignored, so this can
    // run before every test whatever the state.
    QFile::remove(LaunchAtLogin::desktopEntryPath());
}
#endif

} // namespace

// Each test runs against a fresh fixture and a fresh page that init() builds and cleanup() takes
// down. Tests act on the page with mouse and key events, then compare three places: what the page
// shows, what the services hold, and what reached the fake grabs, the fake core or the stored
// settings. Where a result arrives through the event loop, the QTRY_ macros poll for it; a plain
// QCOMPARE states that it is there already.
class TestPreferenceWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<PageFixture> f;
    // Declared after the fixture so that it is destroyed first even without cleanup(): the page
    // works on the fixture's services.
    std::unique_ptr<PreferenceWidget> page;

    // Null until the page has a native window, so it is usable only after openPage() has shown the
    // page.
    QWindow *window() const { return page->windowHandle(); }
    // The event goes to the window and not to a chosen widget, so the focus decides who gets it,
    // as with a real keyboard. The modifiers are not tracked from earlier presses: the caller
    // passes those already held, for instance Shift pressed with ControlModifier when Ctrl is
    // down.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyPress(window(), key, mods); }
    void release(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyRelease(window(), key, mods); }
    CaptureButton *hotKeyButton() const { return page->hotKeyButton(); }
    CaptureButton *searchButton() const { return page->shortcutButton(ClipboardShortcutAction::search); }

    // The last sections (retention, ignored applications) into view, for a screenshot.
    void scrollToBottom()
    {
        auto *area = page->findChild<QScrollArea *>();
        // A failed QVERIFY returns from this helper only. The test is marked as failed, but the
        // caller goes on with its next line.
        QVERIFY(area);
        QTest::qWait(20); // rows that just came or went are laid out
        // The scroll bar's maximum is right only after the layout has run, hence the wait before
        // it; the wait after it lets the new position be painted before a grab.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QTest::qWait(20);
    }

    // Also called in the middle of a test to see what a new page reads from the same services.
    // Assigning to `page` destroys the previous one, so widget pointers taken from it dangle and
    // must be fetched again.
    void openPage()
    {
        page = f->preferencePage();
        page->resize(900, 1100);
        page->show();
        // hasFocus() is true only in the active window, and the capture tests depend on it.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }

private slots:
    void initTestCase()
    {
        // Has to come before init() builds the first fixture or removes a registration, since both
        // touch the user's settings and files.
        tallybird::test::isolateEnvironment();
        KeyboardStateFilter::install();
    }
    void init()
    {
        clearStaleHardwareKeys(); // keys a previous test left held
        // The registration lives in the system and outlasts both page and process. It is removed
        // before the page is built, because the launch-at-login test expects the switch to begin
        // off.
        removeRegistration();
        f = std::make_unique<PageFixture>();
        openPage();
    }
    void cleanup()
    {
        // The page goes before the services it uses.
        page.reset();
        f.reset();
    }

    void showsEveryTextInOrder()
    {
        QStringList texts;
        // findChildren walks the object tree depth first, so "in order" means the order of parents
        // and children, not the position on screen. Labels that are hidden or empty, such as an
        // error text with nothing to report, are left out.
        for (auto *label : page->findChildren<ThemeLabel *>())
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        // The capacity reads 1500 although the help text gives 1000 as the default: 1500 is what
        // the fixture starts with. "Search" is listed twice because the group and its only row
        // have the same title.
        const QStringList expected = {
            "Startup & Window",
            "Startup behavior and the main window hotkey.",
            "System",
            "Launch at startup",
            "Open Tallybird automatically when the desktop session starts.",
            "Hotkey",
            "Global show / hide shortcut",
            "This hotkey works system-wide and toggles the main Tallybird window.",
            "Item List Shortcuts",
            "Keyboard actions used inside the clipboard list.",
            "Paging",
            "Shortcuts for moving through the item list.",
            "Move forward",
            "Jump to the next page of clip items. Default: Ctrl + F.",
            "Move backward",
            "Jump to the previous page of clip items. Default: Ctrl + B.",
            "Search",
            "Open the search box directly from the keyboard.",
            "Search",
            "Open the in-list search bar without reaching for the mouse. Default: /.",
            "Entries",
            "Act on the focused entry of the list.",
            "Delete",
            "Delete the entry; Undo brings it back for a few seconds. Default: Delete.",
            "Pin / unpin",
            "Pinned entries stay when the history is cleared or full. Default: Ctrl + P.",
            "Preview",
            "Show the whole entry. Default: Space.",
            "Clipboard History Capacity",
            "How many records are kept locally.",
            "Maximum saved records",
            "More items keep a longer clipboard timeline but use more local storage. Default: 1000.",
            "1500",
            "Current value: 1500 items. Valid range: 100 to 10000.",
            "History Retention",
            "How long unpinned entries are kept on this device.",
            "Forget unpinned entries older than N days",
            "Off by default. When on, older entries are removed at once, at every start and every "
            "hour; pinned entries are always kept. Each device applies its own setting to its own "
            "history.",
            "Off: entries stay until the capacity makes room.",
            "Ignored Applications",
            "Applications whose copies stay out of the history.",
            "Applications",
            "Copies made in these applications are never read or stored. A name matches an "
            "application's window class or its program's name, in any letter case. A history row's "
            "menu offers \"Ignore this application\" when the row's application is known.",
            "No application is ignored yet.",
        };
        QCOMPARE(texts, expected);
        // The texts of the capture buttons and the tool tips are not among the labels collected
        // above, so they are checked one by one.
        QCOMPARE(page->shortcutButton(ClipboardShortcutAction::nextPage)->text(), QStringLiteral("Ctrl + F"));
        QCOMPARE(page->shortcutButton(ClipboardShortcutAction::previousPage)->text(), QStringLiteral("Ctrl + B"));
        QCOMPARE(searchButton()->text(), QStringLiteral("/"));
        QCOMPARE(page->resetButton(ClipboardShortcutAction::nextPage)->toolTip(), QStringLiteral("Reset to Ctrl + F"));
        QCOMPARE(page->resetButton(ClipboardShortcutAction::previousPage)->toolTip(), QStringLiteral("Reset to Ctrl + B"));
        QCOMPARE(page->resetButton(ClipboardShortcutAction::search)->toolTip(), QStringLiteral("Reset to /"));
        QVERIFY(!page->savingIndicator()->isVisible());
        PageFixture::screenshot(*page, QStringLiteral("preferences"));

        // The main window's default width: nothing may stick out to the right.
        page->resize(428, 640);
        // Lets the layout settle at the new width before positions are measured.
        QCoreApplication::processEvents();
        f->ignored->add(QStringLiteral("org.keepassxc.KeePassXC")); // the list and Remove show
        // Maps each control's right edge into page coordinates. With a page 428 wide, a control
        // that starts at 330 and is 100 wide ends at 430 and fails under its object name.
        // inherits() compares meta-object class names, so the project's own class needs its
        // namespace, and QAbstractSpinBox also covers QSpinBox.
        for (auto *w : page->findChildren<QWidget *>())
            if (w->isVisible() && (w->inherits("tallybird::CaptureButton") || w->inherits("QSlider") ||
                                   w->inherits("QAbstractSpinBox") || w->inherits("QListWidget") ||
                                   w->inherits("QLineEdit") || w->inherits("QPushButton")))
                QVERIFY2(w->mapTo(page.get(), QPoint(w->width(), 0)).x() <= page->width(), qPrintable(w->objectName()));
        PageFixture::screenshot(*page, QStringLiteral("preferences-narrow"));
        scrollToBottom();
        PageFixture::screenshot(*page, QStringLiteral("preferences-narrow-bottom"));
    }

    void withoutHotKeyTheButtonInvitesARecording()
    {
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Click to record"));
        QTest::mouseClick(hotKeyButton(), Qt::LeftButton);
        QVERIFY(hotKeyButton()->hasFocus());
        QVERIFY(hotKeyButton()->isCapturing());
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Press a shortcut..."));
        PageFixture::screenshot(*page, QStringLiteral("preferences-capturing"));

        press(Qt::Key_Escape);
        QVERIFY(!hotKeyButton()->hasFocus());
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Click to record"));
        // Starting and leaving a capture with nothing stored must not request a grab.
        QCOMPARE(f->grabs->creates, 0);
    }

    void recordingCtrlShiftKRegistersAndStoresIt()
    {
        QTest::mouseClick(hotKeyButton(), Qt::LeftButton);
        press(Qt::Key_Control);
        press(Qt::Key_Shift, Qt::ControlModifier);
        press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(hotKeyButton()->hasFocus()); // still capturing until the key-up
        // The page shows the combination as soon as the keys are down; it is registered only when
        // the capture ends.
        QCOMPARE(page->displayedHotKey(), ctrlShift(keyK));
        // K goes up first, while Ctrl and Shift are still held, so the combination is complete at
        // the first key-up. The releases of the modifiers that follow must not change the result.
        release(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        release(Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
        release(Qt::Key_Control, Qt::ControlModifier);

        QVERIFY(!hotKeyButton()->hasFocus());
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Ctrl + Shift + K"));
        QVERIFY(f->hotKeys->hotKey());
        QCOMPARE(f->hotKeys->hotKeyItem(), ctrlShift(keyK));
        // A separate QSettings object on the same organization and application sees what the app
        // wrote, so this checks the stored value and not the one in memory.
        QCOMPARE(QSettings("Tallybird", "Tallybird").value("showMainMenu.key").toInt(), keyK);
    }

    // A key-up that leaves an invalid combination restores the stored one: a letter without
    // modifier, or a modifier let go before any letter.
    void invalidRecordingRestoresTheStoredHotKey_data()
    {
        QTest::addColumn<QList<int>>("downs");
        QTest::addColumn<int>("up");
        QTest::newRow("V alone") << QList<int>{Qt::Key_V} << int(Qt::Key_V);
        QTest::newRow("control released first") << QList<int>{Qt::Key_Control} << int(Qt::Key_Control);
    }
    void invalidRecordingRestoresTheStoredHotKey()
    {
        QFETCH(QList<int>, downs);
        QFETCH(int, up);
        // Registered beforehand so that there is a live grab to give up during the capture and to
        // get back afterwards.
        f->hotKeys->registerHotKey(ctrlShift(keyV), {});
        QTest::mouseClick(hotKeyButton(), Qt::LeftButton);
        for (int key : downs)
            press(Qt::Key(key));
        // The grab has to be gone while recording; otherwise pressing the current hotkey would
        // trigger it instead of being recorded.
        QVERIFY(f->grabs->live.empty()); // released while recording
        release(Qt::Key(up));

        QVERIFY(!hotKeyButton()->hasFocus());
        // Exactly one grab: the stored hotkey is registered again, and neither lost nor registered
        // twice.
        QCOMPARE(f->grabs->live.size(), size_t(1));
        QCOMPARE(f->grabs->live.begin()->second.usage, uint(keyV));
        QCOMPARE(f->hotKeys->hotKeyItem(), ctrlShift(keyV));
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Ctrl + Shift + V"));
    }

    void leavingTheCaptureMidwayRestoresTheStoredHotKey()
    {
        f->hotKeys->registerHotKey(ctrlShift(keyV), {});
        QTest::mouseClick(hotKeyButton(), Qt::LeftButton);
        // Ctrl is never released in this test, so the capture can end only through the loss of
        // focus. The key is still held when the test finishes, which is the state init() clears.
        press(Qt::Key_Control);
        QVERIFY(f->grabs->live.empty());
        // The target is itself a capture button, so the hotkey has to be restored even though
        // another capture begins at once.
        QTest::mouseClick(searchButton(), Qt::LeftButton); // focus moves elsewhere
        QVERIFY(!hotKeyButton()->hasFocus());
        QCOMPARE(f->grabs->live.size(), size_t(1));
        QCOMPARE(hotKeyButton()->text(), QStringLiteral("Ctrl + Shift + V"));
    }

    void shiftThenKRecordsTheSearchShortcut()
    {
        QTest::mouseClick(searchButton(), Qt::LeftButton);
        QCOMPARE(searchButton()->text(), QStringLiteral("Press a shortcut..."));
        press(Qt::Key_Shift);
        QVERIFY(searchButton()->hasFocus()); // a lone modifier does not end the capture
        press(Qt::Key_K, Qt::ShiftModifier);
        release(Qt::Key_K, Qt::ShiftModifier);
        release(Qt::Key_Shift);

        QVERIFY(!searchButton()->hasFocus());
        const ShortcutBinding b = f->shortcuts->bindingFor(ClipboardShortcutAction::search);
        QCOMPARE(b.formatLabel(), QStringLiteral("Shift + K"));
        // The id is the lower-case letter although Shift was held: Shift is kept only in its own
        // flag, and the label writes the letter as a capital.
        QCOMPARE(b.logicalKeyId(), qint64('k'));
        QVERIFY(b.shift() && !b.control() && !b.alt() && !b.meta());
        // The manager already has the binding at this point, while the button's text may follow
        // later, so it is polled.
        QTRY_COMPARE(searchButton()->text(), QStringLiteral("Shift + K"));
        QCOMPARE(f->shortcutStore->value("clipboardShortcut.search.shift").toBool(), true);
        QCOMPARE(f->shortcutStore->value("clipboardShortcut.search.logicalKeyId").toLongLong(), qint64('k'));
    }

    // The row actions' bindings are recorded, stored and reset like the others.
    void rowActionBindings_data()
    {
        QTest::addColumn<ClipboardShortcutAction>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("defaultLabel");
        // The labels on the buttons are "DEL" and "SPACE", while the help texts on the page write
        // Delete and Space.
        QTest::newRow("delete") << ClipboardShortcutAction::deleteEntry << "deleteEntry" << "DEL";
        QTest::newRow("pin") << ClipboardShortcutAction::togglePin << "togglePin" << "Ctrl + P";
        QTest::newRow("preview") << ClipboardShortcutAction::preview << "preview" << "SPACE";
    }
    void rowActionBindings()
    {
        QFETCH(ClipboardShortcutAction, action);
        QFETCH(QString, name);
        QFETCH(QString, defaultLabel);
        CaptureButton *button = page->shortcutButton(action);
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->text(), defaultLabel);
        QCOMPARE(page->resetButton(action)->toolTip(), QStringLiteral("Reset to ") + defaultLabel);

        QTest::mouseClick(button, Qt::LeftButton);
        // Alt + J is none of the default bindings, so both the recording and the reset visibly
        // change the button.
        press(Qt::Key_Alt);
        press(Qt::Key_J, Qt::AltModifier);
        release(Qt::Key_J, Qt::AltModifier);
        release(Qt::Key_Alt);
        QTRY_COMPARE(button->text(), QStringLiteral("Alt + J"));
        // Each binding is stored as separate values under "clipboardShortcut.<action>.", for
        // example "clipboardShortcut.togglePin.alt".
        const QString prefix = QStringLiteral("clipboardShortcut.") + name;
        QTRY_COMPARE(f->shortcutStore->value(prefix + ".logicalKeyId").toLongLong(), qint64('j'));
        QCOMPARE(f->shortcutStore->value(prefix + ".alt").toBool(), true);

        QTest::mouseClick(page->resetButton(action), Qt::LeftButton);
        QTRY_COMPARE(button->text(), defaultLabel);
        QCOMPARE(f->shortcuts->bindingFor(action), ClipboardShortcutManager::defaultFor(action));
    }

    void escapeLeavesTheListShortcut()
    {
        QTest::mouseClick(searchButton(), Qt::LeftButton);
        press(Qt::Key_Escape);
        QVERIFY(!searchButton()->hasFocus());
        QCOMPARE(f->shortcuts->bindingFor(ClipboardShortcutAction::search), ShortcutBinding::defaultSearch);
        QCOMPARE(searchButton()->text(), QStringLiteral("/"));
        // The binding alone cannot tell an untouched default from a default that was written back,
        // so the store is checked for the missing key as well.
        QVERIFY(!f->shortcutStore->contains("clipboardShortcut.search.logicalKeyId"));
        QVERIFY(page->isVisible()); // Escape did not reach the page body
    }

    void resetStoresTheDefaultEvenWhenEqual()
    {
        // Until something is stored, the binding comes from the built-in default. The reset below
        // writes that same default out explicitly, although the binding in effect stays the same.
        QVERIFY(!f->shortcutStore->contains("clipboardShortcut.previousPage.logicalKeyId"));
        QTest::mouseClick(page->resetButton(ClipboardShortcutAction::previousPage), Qt::LeftButton);
        QTRY_VERIFY(f->shortcutStore->contains("clipboardShortcut.previousPage.logicalKeyId"));
        QCOMPARE(f->shortcutStore->value("clipboardShortcut.previousPage.logicalKeyId").toLongLong(), qint64('b'));
        QCOMPARE(f->shortcutStore->value("clipboardShortcut.previousPage.control").toBool(), true);
        QCOMPARE(f->shortcutStore->value("clipboardShortcut.previousPage.shift").toBool(), false);

        // The first flag is Alt, as the label "Alt + N" shows. The update is not awaited here; the
        // polling on the next line gives it time to finish.
        f->shortcuts->updateBinding(ClipboardShortcutAction::nextPage, ShortcutBinding(true, false, false, false, 'n'));
        QTRY_COMPARE(page->shortcutButton(ClipboardShortcutAction::nextPage)->text(), QStringLiteral("Alt + N"));
        QTest::mouseClick(page->resetButton(ClipboardShortcutAction::nextPage), Qt::LeftButton);
        QTRY_COMPARE(page->shortcutButton(ClipboardShortcutAction::nextPage)->text(), QStringLiteral("Ctrl + F"));
    }

    void launchAtStartupSwitchFollowsTheSystem()
    {
        ToggleSwitch *sw = page->autoStartSwitch();
        QTRY_VERIFY(!sw->isOn());
        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_VERIFY(sw->isOn());
        // Checked only after the switch shows on, so the switch must not run ahead of the
        // registration in the system.
        QVERIFY(registrationExists());

        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_VERIFY(!sw->isOn());
        QVERIFY(!registrationExists());

        // Switched on elsewhere: a new page shows it.
        QCoro::waitFor(f->autoStart->enable());
        openPage();
        // The new page was never clicked, so its switch can be on only because it read the
        // system's state.
        QTRY_VERIFY(page->autoStartSwitch()->isOn());
    }

    void draggingTheSliderShowsTheValueAndSavesOnRelease()
    {
        QSlider *slider = page->capacitySlider();
        // Keeps the fake core from answering a save until releaseSaves(), so that the state in
        // between can be observed.
        f->core.holdSaves = true;
        slider->setSliderDown(true);
        // One slider step is 100 items, so position 25 stands for 2500. The texts follow the
        // handle during the drag.
        slider->setSliderPosition(25); // a drag to 2500
        QCOMPARE(page->capacityText()->text(), QStringLiteral("Current value: 2500 items. Valid range: 100 to 10000."));
        QCOMPARE(page->capacityValueLabel()->text(), QStringLiteral("2500"));
        // Nothing is saved while the handle is down, so a drag over many positions costs a single
        // save.
        QVERIFY(f->core.saved.empty());

        slider->setSliderDown(false); // the drag ends
        // Compared without polling: the request reaches the core as soon as the handle is let go.
        // The slider then stays disabled until the answer comes, so no second save can start
        // meanwhile.
        QCOMPARE(f->core.saved.size(), size_t(1));
        QCOMPARE(f->core.saved[0].maxHistoryItems, 2500u);
        QTRY_VERIFY(!slider->isEnabled());
        QVERIFY(page->savingIndicator()->isVisible());
        PageFixture::screenshot(*page, QStringLiteral("preferences-saving"));

        f->core.releaseSaves();
        QTRY_VERIFY(slider->isEnabled());
        QVERIFY(!page->savingIndicator()->isVisible());
        QCOMPARE(f->settings->settings().maxHistoryItems, 2500u);
        QCOMPARE(page->capacityText()->text(), QStringLiteral("Current value: 2500 items. Valid range: 100 to 10000."));
    }

    void failedSaveShowsTheErrorAndReenablesTheSlider()
    {
        f->core.saveFails = true;
        QSlider *slider = page->capacitySlider();
        slider->setSliderDown(true);
        slider->setSliderPosition(30);
        slider->setSliderDown(false);
        QTRY_VERIFY(page->capacityError()->isVisible());
        QCOMPARE(page->capacityError()->text(), QStringLiteral("CoreLibPanic(disk full)"));
        QCOMPARE(page->capacityError()->palette().color(QPalette::WindowText), Theme::instance().scheme().error);
        QVERIFY(slider->isEnabled());
        // The handle was let go at 30, which is 3000 items. After the failure the page goes back
        // to the 1500 that is still stored and does not show a value the core refused.
        QCOMPARE(page->capacityText()->text(), QStringLiteral("Current value: 1500 items. Valid range: 100 to 10000."));
        PageFixture::screenshot(*page, QStringLiteral("preferences-error"));
    }

    void capacityChangedElsewhereShowsAfterThePoll()
    {
        // Written straight into the fake core, past the page and its settings service, as a change
        // from elsewhere would be. settingsTick() then runs the poll that finds it.
        f->core.stored.maxHistoryItems = 4200;
        f->settingsTick();
        QTRY_COMPARE(page->capacityText()->text(), QStringLiteral("Current value: 4200 items. Valid range: 100 to 10000."));
        // 4200 items at 100 per step is position 42.
        QCOMPARE(page->capacitySlider()->value(), 42);
    }

    // The switch and the day count go to the core; the switch shows what the core holds, and
    // a page opened later reads it back.
    void retentionSetsTheCore()
    {
        ToggleSwitch *sw = page->retentionSwitch();
        QSpinBox *days = page->retentionDays();
        QTRY_VERIFY(!page->retentionIndicator()->isVisible()); // the first read is in
        QVERIFY(!sw->isOn());
        QCOMPARE(days->value(), PreferenceWidget::kDefaultRetentionDays);
        QCOMPARE(days->minimum(), 1);
        QCOMPARE(days->maximum(), 3650);
        // While the switch is off the number is only remembered on the page. The click below sends
        // it, so the first value the core receives is 45 and not the default.
        days->setValue(45); // off: nothing is sent yet
        QVERIFY(f->core.retentionSets.empty());

        // The count the fake core reports as forgotten by the next change. A count above zero adds
        // the second line to the text; with 0, as further down, that line is absent.
        f->core.retentionForgets = 12;
        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_VERIFY(sw->isOn());
        QCOMPARE(f->core.retentionSets, std::vector<std::uint32_t>{45});
        QCOMPARE(page->retentionText()->text(),
                 QStringLiteral("On: unpinned entries older than 45 days are forgotten.\n12 entries "
                                "were forgotten just now."));

        f->core.retentionForgets = 0;
        // One day also checks the singular wording, "1 day".
        days->setValue(1);
        QTRY_COMPARE(f->core.retentionSets.size(), std::size_t(2));
        QCOMPARE(f->core.retentionSets.back(), 1u);
        QTRY_COMPARE(page->retentionText()->text(),
                     QStringLiteral("On: unpinned entries older than 1 day are forgotten."));

        // Numbers typed while a change is on its way: the newest goes once it is answered.
        f->core.holdRetention = true;
        days->setValue(60);
        QTRY_VERIFY(page->retentionIndicator()->isVisible());
        QVERIFY(!sw->isEnabled());
        // Only the switch is locked during a pending change. The day field stays usable, so typing
        // is not interrupted.
        QVERIFY(days->isEnabled());
        days->setValue(61);
        days->setValue(62);
        // 61 and 62 are not sent while 60 is unanswered.
        QCOMPARE(f->core.retentionSets.back(), 60u);
        // Three by now: 45, 1 and 60. The answer to 60 brings exactly one more, 62, because 61 was
        // replaced before it could be sent.
        const std::size_t sent = f->core.retentionSets.size();
        f->core.releaseRetention();
        QTRY_COMPARE(f->core.retentionSets.size(), sent + 1);
        QCOMPARE(f->core.retentionSets.back(), 62u);
        // The answer to 60 arrives after the user has typed 62 and must not overwrite the field.
        QCOMPARE(days->value(), 62); // not set back to 60 meanwhile
        // holdRetention is still set, so the request for 62 is held as well and needs its own
        // release.
        f->core.releaseRetention();
        QTRY_VERIFY(sw->isEnabled());
        QCOMPARE(page->retentionText()->text(),
                 QStringLiteral("On: unpinned entries older than 62 days are forgotten."));

        // Switched off while held: it shows on until the core has answered.
        QTest::mouseClick(sw, Qt::LeftButton);
        // The disabled switch shows that the request is on its way; only then is it worth checking
        // that the switch still shows on.
        QTRY_VERIFY(!sw->isEnabled());
        QVERIFY(sw->isOn());
        f->core.releaseRetention();
        QTRY_VERIFY(!sw->isOn());
        QVERIFY(sw->isEnabled());
        // Off is sent to the core as a retention of 0 days, a value the field itself cannot give
        // because its minimum is 1.
        QCOMPARE(f->core.retentionSets.back(), 0u);
        f->core.holdRetention = false;

        f->core.retentionDays = 400; // set elsewhere (another page, the command line)
        openPage();
        // Asked from the new page: `sw` and `days` belonged to the one that openPage() just
        // destroyed.
        QTRY_VERIFY(page->retentionSwitch()->isOn());
        QCOMPARE(page->retentionDays()->value(), 400);
    }

    // A core without the retention calls answers "unsupported call": the page says so under
    // the controls, keeps showing the setting as it was and stays usable.
    void retentionFailureIsShown()
    {
        f->core.retentionFails = true;
        // A new page is needed because the failure under test is the read a page makes when it
        // opens.
        openPage();
        QTRY_VERIFY(page->retentionError()->isVisible());
        QCOMPARE(page->retentionError()->text(),
                 QStringLiteral("Could not read how long entries are kept: unsupported call: "
                                "getHistoryRetention"));
        QCOMPARE(page->retentionError()->palette().color(QPalette::WindowText),
                 Theme::instance().scheme().error);
        ToggleSwitch *sw = page->retentionSwitch();
        // A failed read must not lock the switch, or the user could not try again.
        QVERIFY(!sw->isOn() && sw->isEnabled());

        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_COMPARE(page->retentionError()->text(),
                     QStringLiteral("Could not change how long entries are kept: unsupported call: "
                                    "setHistoryRetention"));
        // The click was refused by the core, so the switch must not stay on as if the change had
        // worked.
        QVERIFY(!sw->isOn());
        QVERIFY(sw->isEnabled());
        QVERIFY(!page->retentionIndicator()->isVisible());
        scrollToBottom();
        PageFixture::screenshot(*page, QStringLiteral("preferences-retention-error"));

        // A later change that works clears the message.
        f->core.retentionFails = false;
        QTest::mouseClick(sw, Qt::LeftButton);
        QTRY_VERIFY(sw->isOn());
        QVERIFY(!page->retentionError()->isVisible());
    }

    // Add by name, refuse a name listed already (the typed text stays for correcting), remove
    // the selected one; the list follows changes made elsewhere (a history row's menu).
    void ignoredApplicationsAddAndRemove()
    {
        QVERIFY(!page->ignoredSessionNote()); // an X11 session: the list applies
        QLineEdit *name = page->ignoredName();
        QPushButton *add = page->ignoredAddButton();
        QPushButton *remove = page->ignoredRemoveButton();
        QListWidget *list = page->ignoredList();
        // Reads the rows afresh at each call, so it gives what the widget displays;
        // f->ignored->applications() gives what the service holds. The two are compared
        // separately.
        auto names = [list] {
            QStringList out;
            for (int i = 0; i < list->count(); ++i)
                out << list->item(i)->text();
            return out;
        };
        QVERIFY(page->ignoredEmptyText()->isVisible());
        QVERIFY(!list->isVisible());
        QVERIFY(!add->isEnabled());

        // The spaces around the name are dropped before it is stored, so "  KeePassXC " is listed
        // as "KeePassXC".
        QTest::keyClicks(name, QStringLiteral("  KeePassXC "));
        QVERIFY(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(names(), QStringList{"KeePassXC"});
        QVERIFY(list->isVisible() && !page->ignoredEmptyText()->isVisible());
        // An accepted name empties the field. Without that, "firefox" typed next would be appended
        // to the old text.
        QVERIFY(name->text().isEmpty());
        QTest::keyClicks(name, QStringLiteral("firefox"));
        // Return in the field adds the name just as the button does.
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(names(), (QStringList{"KeePassXC", "firefox"}));
        QCOMPARE(f->ignored->applications(), (QStringList{"KeePassXC", "firefox"}));

        // Differs from the listed "KeePassXC" only in letter case and still counts as a duplicate.
        // The message quotes the spelling that was typed, not the one on the list.
        QTest::keyClicks(name, QStringLiteral("KEEPASSXC"));
        QTest::mouseClick(add, Qt::LeftButton);
        QVERIFY(page->ignoredError()->isVisible());
        QCOMPARE(page->ignoredError()->text(), QStringLiteral("\"KEEPASSXC\" is on the list already."));
        QCOMPARE(name->text(), QStringLiteral("KEEPASSXC"));
        QCOMPARE(names().size(), 2);
        scrollToBottom();
        PageFixture::screenshot(*page, QStringLiteral("preferences-ignored"));
        QTest::keyClick(name, Qt::Key_Backspace); // typing again clears the message
        QVERIFY(!page->ignoredError()->isVisible());

        f->ignored->add(QStringLiteral("Signal")); // from a row's menu
        // No polling: the list has to follow the service within the add() call.
        QCOMPARE(names(), (QStringList{"KeePassXC", "firefox", "Signal"}));

        QVERIFY(remove->isEnabled()); // the name added last is selected
        list->clearSelection();
        // Remove acts on the selected row, so without a selection it is disabled.
        QVERIFY(!remove->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        // Row 0, "KeePassXC", is gone, and the remaining names keep their order.
        QCOMPARE(names(), (QStringList{"firefox", "Signal"}));
        QCOMPARE(f->ignored->applications(), (QStringList{"firefox", "Signal"}));
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included below it;
// without that the Q_OBJECT class would not link.
QTEST_MAIN(TestPreferenceWidget)
#include "tst_preference_widget.moc"

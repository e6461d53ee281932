// The cloud page over the real CloudSyncManager and a scripted core: the status card in every
// state, the device list, the provider card and its chooser, the WebDAV sign-in and test driven
// from the keyboard, the busy state, the device name, the interval drag, what the page
// forgets when it is left, and the end-to-end encryption section with its dialogs. Screenshots
// of the states go to TALLYBIRD_SCREENSHOT_DIR when set.

#include "approve_device_dialog.h"
#include "busy_indicator.h"
#include "clipboard_writer.h"
#include "encryption_device_row.h"
#include "encryption_section.h"
#include "enter_recovery_dialog.h"
#include "new_recovery_dialog.h"
#include "recovery_key_dialog.h"
#include "cloud_rows.h"
#include "cloud_sync_manager.h"
#include "cloud_texts.h"
#include "cloud_widget.h"
#include "core_lib_errors.h"
#include "page_body.h"
#include "password_field.h"
#include "scripted_cloud_core.h"
#include "section_card.h"
#include "test_env.h"
#include "theme.h"
#include "theme_label.h"

#include <QApplication>
#include <QComboBox>
#include <QCoroSignal>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <ctime>
#include <limits>

using namespace tallybird;
using tallybird::test::ScriptedCloudCore;

namespace {

// Holds scripted core calls open until a test lets them finish. holdCalls() makes the core's calls
// wait for released(), which has no sender but the tests, so a test can look at the page while a
// call is still running. One emit resumes everything that waits at that moment; a call that begins
// to wait later needs another emit.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void released();
};

// LAN address and port come before the public pair, and everything after the status may be left
// out. An address and its port are set separately, so a test can build a device with a port but no
// address, as client("d", ClientStatus::lan, "Phone", "", 5, ...) does.
ClientEntry client(const std::string &id, ClientStatus status, const std::string &name = {},
                   const std::string &lanIp = {}, std::uint16_t lanPort = 0,
                   const std::string &publicIp = {}, std::uint16_t publicPort = 0)
{
    ClientEntry c;
    c.clientId = id;
    c.status = status;
    c.name = name;
    c.lanIp = lanIp;
    c.lanPort = lanPort;
    c.publicIp = publicIp;
    c.publicPort = publicPort;
    return c;
}

// The client id is the same as the first entry of threeDevices() and the first device in
// encryptionState(); that match is what lets a row be labelled "(this device)". The interval of 20
// differs from the 10 in notConnected(), so a test can tell which of the two states reached the
// page.
CloudSyncState connectedState(const std::string &provider = "webdav")
{
    CloudSyncState s;
    s.connected = true;
    s.provider = provider;
    s.syncIntervalSeconds = 20;
    s.clientId = "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093";
    s.userId = "alice@cloud.example.com";
    s.lastSyncAt = 1765794658123;
    return s;
}

// What the core reports before any sign-in.
CloudSyncState notConnected()
{
    // The provider, user id and last sync time keep their defaults here, and the page is expected
    // to show them as "Not connected", "Not assigned yet" and "Never".
    CloudSyncState s;
    s.syncIntervalSeconds = 10;
    s.clientId = "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093";
    return s;
}

// Each entry covers another way to build a row: a name with a LAN address, a name of blanks that
// must fall back to the id's first eight characters ("b81d44c0"), and a named device with no
// address, shown as a dash. Tests check the rows by index, so the order matters.
std::vector<ClientEntry> threeDevices()
{
    return {client("3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", ClientStatus::lan, "Work Laptop", "192.168.1.20", 47001),
            client("b81d44c0e6f2", ClientStatus::public_, "  ", "", 0, "203.0.113.7", 47002),
            client("c9", ClientStatus::offline, "Kitchen PC")};
}

// Collects label texts in tree order: findChildren() goes depth first through the children as they
// were added, so the result follows the build order of the page. Button captions, combo box
// entries, field contents and placeholders are not in it; tests that need them read them from the
// widgets.
QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (auto *w : root->findChildren<QWidget *>()) {
        // isVisibleTo() asks whether the widget would show if root did, so a label scrolled out of
        // view still counts, while one inside a hidden card does not.
        if (!w->isVisibleTo(root))
            continue;
        QString text;
        if (auto *label = qobject_cast<ThemeLabel *>(w))
            text = label->text();
        else if (auto *value = qobject_cast<ValueText *>(w))
            text = value->text();
        if (!text.isEmpty())
            texts << text;
    }
    return texts;
}

// A null widget counts as not shown, so !shown(...) also passes for a part that the page has not
// built at all.
bool shown(QWidget *w, QWidget *root)
{
    return w && w->isVisibleTo(root);
}

// Keeps what the page writes to the clipboard.
class RecordingClipboard final : public ClipboardWriter
{
public:
    // One inner list per write() call, so a test can check that several formats were offered
    // together in the same write and not one after the other.
    std::vector<std::vector<ClipboardWriteItem>> writes;
    void write(std::vector<ClipboardWriteItem> items, std::function<void()> onWritten) override
    {
        // The items are recorded first and the callback then runs before write() returns, so
        // whatever the page does after a finished write has already happened when the click that
        // caused it is over. The callback is called without a check; an empty std::function would
        // throw here.
        writes.push_back(std::move(items));
        onWritten();
    }
};

// A device is either approved or waiting, so one flag sets both. A pairing code brings the route
// "link" with it; without a code the route stays empty, which stands for a join that has not got
// that far.
EncryptionDevice device(const std::string &id, const std::string &name, bool approved, bool thisDevice = false,
                        const std::string &code = {})
{
    EncryptionDevice d;
    d.clientId = id;
    d.name = name;
    d.thisDevice = thisDevice;
    d.approved = approved;
    d.waiting = !approved;
    d.code = code;
    d.via = code.empty() ? std::string() : std::string("link");
    return d;
}

// The recovery value selects the wording the tests expect: 0 for no recovery yet, 1 for a recovery
// key, 2 for a passphrase. Statuses other than on and waiting leave the device list empty.
CloudEncryptionState encryptionState(EncryptionStatus status, std::uint32_t recovery = 0)
{
    CloudEncryptionState e;
    e.status = status;
    e.recovery = recovery;
    if (status == EncryptionStatus::on) {
        e.generation = 1;
        // Tests reach these by index: 0 is this device and gets no button, 1 is approved and gets
        // Remove, 2 is waiting and gets Approve. A new device belongs at the end, or those tests
        // press the wrong row.
        e.devices = {device("3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", "Work Laptop", true, true),
                     device("b81d44c0e6f2", "Kitchen PC", true),
                     device("c9d0e1f2a3b4", "Phone", false)};
    } else if (status == EncryptionStatus::waiting) {
        e.devices = {device("3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", "Work Laptop", false, true)};
    }
    return e;
}

// The waiting state with a join under way. The code starts with a zero and is kept as text, so
// "048213" must appear as "048 213"; as a number it would lose a digit. The approver's id is set
// along with its name because the page falls back to the id when the name is blank.
CloudEncryptionState joining(bool confirmed)
{
    CloudEncryptionState e = encryptionState(EncryptionStatus::waiting, 1);
    e.joinCode = "048213";
    e.joinApproverId = "b81d44c0e6f2";
    e.joinApproverName = "Kitchen PC";
    e.joinConfirmed = confirmed;
    return e;
}

// Handling one event can queue the next, such as a queued signal, a layout pass or a resumed
// coroutine, so a single round may stop halfway. The rounds do not wait for time to pass: work
// that depends on a timer or on another process needs QTRY_* instead.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Declared ahead of its body because Drive takes a pointer to it, and the class in turn uses Drive
// as a column type in its data tables.
class TestCloudWidget;
// Drives the page through one encryption action.
using Drive = std::function<void(TestCloudWidget *)>;

// Each test runs against a fresh chain of scripted core, real manager and real page, built by
// init() and taken down by cleanup(). A test changes what the core will answer, then polls or
// operates a widget, and finally checks both the page and the calls the core recorded. The core
// does not push anything: a change made to it stays unseen until the manager asks again.
class TestCloudWidget : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedCloudCore> core;
    // Built on a reference to *core, and the page is built on a reference to this, so core must
    // outlive cloud and cloud must outlive the page.
    std::unique_ptr<CloudSyncManager> cloud;
    // The callback the manager wanted to have run periodically. Calling it is one poll; no timer
    // is behind it, so no poll can slip in between two checks.
    std::function<void()> pollTick;
    std::unique_ptr<PageBody> body; // the main window's body: Escape leaves from here
    // Owned by the body's stack, not by this class. It dangles after body.reset() until openPage()
    // sets it again.
    CloudWidget *page = nullptr;
    Gate gate;
    // The test object lives for the whole run and init() does not empty this list, so recorded
    // writes add up from test to test. A check of the exact count holds only as long as no earlier
    // test has copied something.
    RecordingClipboard clipboard;

    void makeManager()
    {
        // The second argument stands in for the manager's timer: it ignores the interval and keeps
        // the callback. When a test replaces a manager, the new one is constructed before the old
        // one is destroyed, so any page on the old manager has to be gone by then.
        cloud = std::make_unique<CloudSyncManager>(
            *core, [this](QObject *, std::chrono::milliseconds, std::function<void()> tick) {
                pollTick = std::move(tick);
            });
    }

    // The default size is tall enough for a long page; tests of the narrow layout resize it
    // afterwards. A failed QVERIFY in here returns from this helper and not from the calling test,
    // which is marked as failed but goes on.
    void openPage(QSize size = {900, 1500})
    {
        body = std::make_unique<PageBody>();
        page = new CloudWidget(*cloud, &clipboard);
        body->stack()->addWidget(page);
        body->resize(size);
        body->show();
        QVERIFY(QTest::qWaitForWindowExposed(body.get()));
        // Keyboard tests read QApplication::focusWidget(), which is null while no window of the
        // application is active, so the window is activated once it is exposed.
        body->activateWindow();
        settle();
    }

    // The core reports `state` and `devices`; the next poll brings them to the page.
    void report(const CloudSyncState &state, const std::vector<ClientEntry> &devices = {})
    {
        // The answers are put in place before the tick, since the poll reads them at once. Leaving
        // out the devices empties the core's list; it does not keep the one from the last report.
        core->state = state;
        core->clients = devices;
        pollTick();
        settle();
    }

    void holdCalls()
    {
        // Every core call that honours the hold now stops at the gate. The lambda is called anew
        // for each of them, so several calls can wait side by side for the same signal.
        core->hold = [this]() -> QCoro::Task<void> { co_await qCoro(&gate, &Gate::released); };
    }
    void releaseCalls()
    {
        // The hold goes before the signal is sent. A resumed call may lead straight to a further
        // one, such as a fresh read of the state, and that one would otherwise stop at a gate that
        // nobody opens again.
        core->hold = nullptr;
        emit gate.released();
        settle();
    }

    QWidget *focused() const { return QApplication::focusWidget(); }

    // Asked from the page on each use and not stored, so it stays right after a test has opened a
    // new page.
    EncryptionSection *section() const { return page->encryptionSection(); }

    // Connected, with `encryption` as the core's encryption state.
    void reportEncryption(const CloudEncryptionState &encryption)
    {
        // Set before report(), whose poll is what carries it to the page. The cloud state is
        // replaced by connectedState() with an empty client list, because the section shows
        // nothing while the page is not connected.
        core->encryption = encryption;
        report(connectedState());
    }

    // The object names of the section's buttons that show, in the order they were made, and
    // the devices' buttons as "<button>:<device id>".
    QStringList shownButtons() const
    {
        QStringList names;
        for (QPushButton *b : section()->findChildren<QPushButton *>()) {
            // Dialogs opened by the section are found among its children too. Comparing the
            // windows leaves their buttons out, so the list stays the same whether or not a dialog
            // is open.
            if (!b->isVisibleTo(section()) || b->window() != section()->window())
                continue;
            EncryptionDeviceRow *row = nullptr;
            // Climbs from the button to the nearest device row, if there is one. Buttons in
            // different rows share an object name, so the row's id is added to tell them apart, as
            // in "remove_device_button:b81d44c0e6f2".
            for (QWidget *w = b->parentWidget(); w && !row; w = w->parentWidget())
                row = qobject_cast<EncryptionDeviceRow *>(w);
            names << (row ? b->objectName() + u':' + QString::fromStdString(row->device().clientId) : b->objectName());
        }
        return names;
    }

    // Null when nothing is open, when the open dialog is of another kind, or when it exists but is
    // hidden. A test can therefore use one call to show that a certain dialog has closed.
    template <class Dialog> Dialog *openDialog() const
    {
        auto *dialog = qobject_cast<Dialog *>(section()->openDialog());
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // Saves the section (and any dialog open over it) in both schemes.
    void encryptionScreenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        auto *scroll = page->findChild<QScrollArea *>();
        for (const auto mode : {Theme::Mode::light, Theme::Mode::dark}) {
            Theme::instance().setMode(mode, false);
            Theme::instance().applyToApplication();
            settle();
            // The page scrolls, so the section may lie outside the visible part of the body;
            // without this the picture below could show an empty or cut area.
            if (scroll)
                scroll->ensureWidgetVisible(section(), 0, 40);
            settle();
            const QString suffix = mode == Theme::Mode::light ? QStringLiteral("light") : QStringLiteral("dark");
            // The section's rectangle in the body's coordinates, as the picture is taken from the
            // body. It is then widened by 24 pixels on each side, so a section 400 pixels wide
            // gives a picture 448 wide with some of the page around it.
            const QRect area(section()->mapTo(body.get(), QPoint(0, 0)), section()->size());
            body->grab(area.adjusted(-24, -24, 24, 24)).save(QStringLiteral("%1/encryption-%2-%3.png").arg(dir, name, suffix));
            // A dialog is a window of its own and does not appear in a grab of the body, so it
            // gets a second picture.
            if (QDialog *dialog = section()->openDialog(); dialog && dialog->isVisible())
                dialog->grab().save(QStringLiteral("%1/encryption-%2-dialog-%3.png").arg(dir, name, suffix));
        }
        // This helper runs in the middle of tests, and the theme is shared by the whole process
        // and set just once in initTestCase(). Leaving the dark scheme on would change the colours
        // that later checks compare with.
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
        settle();
    }

    void chooseWebDav()
    {
        // Goes through the keyboard, so the choice takes the same path as a user's and the form
        // switches by the page's own handlers. End reaches the last entry, which the check below
        // confirms is WebDAV; a provider added after it would make every WebDAV test stop here.
        page->providerChooser()->setFocus();
        QTest::keyClick(page->providerChooser(), Qt::Key_End); // the last entry
        settle();
        QCOMPARE(int(page->selectedProvider()), int(CloudProvider::webdav));
    }

    // The whole body, once per scheme, and nothing at all when the variable is unset, so an
    // ordinary run does not pay for it. The light scheme is put back at the end for the colour
    // checks that follow.
    void screenshot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const auto mode : {Theme::Mode::light, Theme::Mode::dark}) {
            Theme::instance().setMode(mode, false);
            Theme::instance().applyToApplication();
            settle();
            body->grab().save(QStringLiteral("%1/cloud-%2-%3.png")
                                  .arg(dir, name, mode == Theme::Mode::light ? "light" : "dark"));
        }
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
        settle();
    }

private slots:
    void initTestCase()
    {
        tallybird::test::isolateEnvironment();
        // In this POSIX form the sign is the reverse of the usual one: "-5:30" means five and a
        // half hours ahead of UTC. The expected times below are UTC plus 5:30. tzset() makes the C
        // library read the variable again.
        qputenv("TZ", "XST-5:30"); // local time half an hour off a whole-hour zone
        tzset();
        Theme::instance().setMode(Theme::Mode::light, false);
        Theme::instance().applyToApplication();
    }
    void init()
    {
        // The name and state are set before the manager and page exist, because the page loads the
        // device name as it opens; a name set afterwards would not be in the field.
        core = std::make_unique<ScriptedCloudCore>();
        core->localName = "Studio Desktop";
        core->state = notConnected();
        makeManager();
        openPage();
    }
    void cleanup()
    {
        // Taken down from the outside in. Calls still at the gate are resumed first, while the
        // page and manager they report to are alive; then the page goes, then the manager it
        // refers to. The remaining events run before the core is deleted, as they may belong to
        // calls on it.
        emit gate.released();
        body.reset();
        cloud.reset();
        settle();
        core.reset();
    }

    void formatsTheLastSyncInLocalTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "Never";
        QTest::newRow("negative") << qint64(-1) << "Never";
        // The smallest value that counts as a sync: zero and anything below read "Never", one
        // millisecond is already a date. Midnight UTC plus 5:30 gives 05:30, and the milliseconds
        // keep three digits.
        QTest::newRow("first millisecond") << qint64(1) << "1970-01-01 05:30:00.001";
        // 1765794658123 ms is 10:30:58.123 UTC on 15 December 2025; with 5:30 added it is
        // 16:00:58.123 on the same day.
        QTest::newRow("a sync") << qint64(1765794658123) << "2025-12-15 16:00:58.123";
        QTest::newRow("padded fields") << qint64(1704067200005) << "2024-01-01 05:30:00.005";
        // Beyond four-digit years a date cannot be written in this form: the raw value shows.
        QTest::newRow("year 10000") << qint64(253402300800000) << "253402300800000";
        // The largest value the type can hold must come back as its digits, so neither the
        // conversion to a date nor the shift to local time may overflow on the way.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372036854775807";
    }
    void formatsTheLastSyncInLocalTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatLastSync(ms), text);
    }

    // The name is trimmed, and a blank one is replaced by the first eight characters of the id.
    // The address follows the status where it can: LAN devices prefer the LAN pair, public ones
    // the public pair, and either falls back to the other. With neither, a dash shows.
    void namesAndAddressesOfDevices_data()
    {
        QTest::addColumn<ClientEntry>("entry");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("named, on the LAN")
            << client("abc", ClientStatus::lan, "  Work Laptop ", "10.0.0.5", 47001, "203.0.113.7", 9) << "Work Laptop"
            << "10.0.0.5:47001";
        // A space and a tab count as no name, so "b81d44c0e6f2" is cut to "b81d44c0". The two rows
        // after this one show that an id of eight characters or fewer is kept whole.
        QTest::newRow("blank name, 12-character id")
            << client("b81d44c0e6f2", ClientStatus::public_, " \t", "", 0, "203.0.113.7", 47002) << "b81d44c0"
            << "203.0.113.7:47002";
        QTest::newRow("short id kept whole") << client("c9", ClientStatus::offline) << "c9" << "\u2014";
        QTest::newRow("8-character id kept whole") << client("12345678", ClientStatus::offline) << "12345678" << "\u2014";
        // The LAN port is 5 but the LAN address is empty. The address decides whether a pair can
        // be used, so the result is the public pair and not ":5".
        QTest::newRow("lan without a LAN address")
            << client("d", ClientStatus::lan, "Phone", "", 5, "198.51.100.2", 443) << "Phone" << "198.51.100.2:443";
        QTest::newRow("public without a public address")
            << client("e", ClientStatus::public_, "Tablet", "192.168.0.9", 80) << "Tablet" << "192.168.0.9:80";
        // A device that is not reachable still shows its last address, and with both present the
        // LAN one wins.
        QTest::newRow("offline with both: the LAN one")
            << client("f", ClientStatus::offline, "NAS", "192.168.0.2", 1, "198.51.100.3", 2) << "NAS" << "192.168.0.2:1";
        // Port 65535 is the top of the 16-bit range and has to print as it is, not as a negative
        // number.
        QTest::newRow("disconnected, public only")
            << client("g", ClientStatus::disconnected, "VM", "", 0, "198.51.100.4", 65535) << "VM" << "198.51.100.4:65535";
        // Nine emoji, each four bytes in UTF-8 and two units in a QString. The expected name holds
        // the first eight of them, so the cut counts whole characters: counting bytes would leave
        // two, counting QString units four.
        QTest::newRow("id of wide characters")
            << client("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84\xF0\x9F\x98\x85"
                      "\xF0\x9F\x98\x86\xF0\x9F\x98\x87\xF0\x9F\x98\x88",
                      ClientStatus::offline)
            << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\x98\x83\xF0\x9F\x98\x84"
                                 "\xF0\x9F\x98\x85\xF0\x9F\x98\x86\xF0\x9F\x98\x87")
            << "\u2014";
    }
    void namesAndAddressesOfDevices()
    {
        QFETCH(ClientEntry, entry);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QCOMPARE(displayName(entry), name);
        QCOMPARE(activeIp(entry), address);
    }

    // OneDrive has a label although the page's chooser does not offer it, so the mapping covers
    // more ids than can be chosen. An id without a label is shown as it came, so a provider
    // unknown to the page still reads as something.
    void providerNames()
    {
        QCOMPARE(providerLabelFromName("gdrive"), QStringLiteral("Google Drive"));
        QCOMPARE(providerLabelFromName("dropbox"), QStringLiteral("Dropbox"));
        QCOMPARE(providerLabelFromName("onedrive"), QStringLiteral("OneDrive"));
        QCOMPARE(providerLabelFromName("webdav"), QStringLiteral("WebDAV"));
        QCOMPARE(providerLabelFromName("s3-compatible"), QStringLiteral("s3-compatible"));
        QCOMPARE(providerLabelFromName("WebDAV"), QStringLiteral("WebDAV")); // unknown id, unchanged
    }

    void statusCard_data()
    {
        // An empty optional stands for a core that has not answered yet, which is a different case
        // from a state with everything at its default.
        QTest::addColumn<std::optional<CloudSyncState>>("state");
        QTest::addColumn<QStringList>("values"); // Provider, Sync state, Last sync, Client ID, User ID, Interval
        QTest::addColumn<bool>("canDisconnect");

        // Without any state the interval still reads 10 seconds and the ids "Not assigned yet", so
        // the card has a sensible text in every row from the first moment.
        QTest::newRow("no state yet") << std::optional<CloudSyncState>()
                                      << QStringList{"Not connected", "Idle", "Never", "Not assigned yet",
                                                     "Not assigned yet", "10 seconds"}
                                      << false;
        CloudSyncState fresh;
        fresh.syncIntervalSeconds = 10;
        fresh.clientId = "3f6c2a9e";
        QTest::newRow("not connected, never synced")
            << std::optional(fresh)
            << QStringList{"Not connected", "Idle", "Never", "3f6c2a9e", "Not assigned yet", "10 seconds"} << false;
        CloudSyncState syncing = connectedState("gdrive");
        syncing.syncing = true;
        QTest::newRow("connected, syncing")
            << std::optional(syncing)
            << QStringList{"Google Drive", "Syncing...", "2025-12-15 16:00:58.123",
                           "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", "alice@cloud.example.com", "20 seconds"}
            << true;
        // The provider id "box" has no label and appears unchanged, and the connection still
        // counts: Disconnect depends on the connected flag and not on whether the provider is
        // known.
        CloudSyncState unknown = connectedState("box");
        unknown.lastSyncAt = 0;
        unknown.userId.clear();
        QTest::newRow("connected to an unknown provider, never synced")
            << std::optional(unknown)
            << QStringList{"box", "Idle", "Never", "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", "Not assigned yet",
                           "20 seconds"}
            << true;
        CloudSyncState stopped = connectedState();
        stopped.connected = false; // a provider id without the flag is not a connection
        QTest::newRow("provider set but not connected")
            << std::optional(stopped)
            << QStringList{"Not connected", "Idle", "2025-12-15 16:00:58.123", "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093",
                           "alice@cloud.example.com", "20 seconds"}
            << false;
    }
    void statusCard()
    {
        QFETCH(std::optional<CloudSyncState>, state);
        QFETCH(QStringList, values);
        QFETCH(bool, canDisconnect);
        if (!state) {
            // The core has not answered: a manager made while the state call fails has none.
            body.reset();
            // Set before the new manager is made, so that no read of the state can succeed and the
            // manager is left without one. The check after openPage() makes sure that the case
            // really is the one intended.
            core->stateFailure = [] { throw CoreLibError(QStringLiteral("not ready")); };
            makeManager();
            openPage();
            QVERIFY(!cloud->state());
        } else {
            report(*state);
        }
        const QStringList labels = {"Provider", "Sync state", "Last sync", "Client ID", "User ID", "Interval"};
        QStringList actual;
        // Rows are looked up by their label without the colon, although the page shows "Provider:"
        // with it.
        for (const QString &label : labels)
            actual << page->statusRow(label)->value();
        QCOMPARE(actual, values);
        QCOMPARE(page->disconnectButton()->isEnabled(), canDisconnect);
        // Refresh stays available in each of these states, also before the core has answered and
        // while it is syncing, so the user can ask again.
        QVERIFY(page->refreshButton()->isEnabled());
        // The label column is fixed, so the values line up.
        QCOMPARE(page->statusRow("Provider")->valueText()->x(), page->statusRow("Interval")->valueText()->x());
    }

    void everyTextOfTheNotConnectedPageInOrder()
    {
        report(notConnected());
        const QStringList expected = {
            "Current Status", "Connection state and sync schedule.",
            "Provider:", "Not connected", "Sync state:", "Idle", "Last sync:", "Never",
            "Client ID:", "3f6c2a9e-1b7d-4e0a-9c55-7a8e2d41b093", "User ID:", "Not assigned yet",
            "Interval:", "10 seconds",
            "This Device", "Local name used to identify this machine to other devices.",
            "Device name", "A human-readable label for this device. Shared with other devices during cloud sync.",
            "Sync Interval", "Background sync cadence.",
            "Cloud polling cadence",
            "Tallybird checks for remote updates and pushes local changes on this rhythm. Default: 10 seconds.",
            "10 s", "Current value: 10 seconds. Valid range: 5 to 60.",
            "Connect Provider", "Connect Dropbox or configure a WebDAV endpoint.",
            "Connection", "Choose a cloud provider. OAuth providers sign in with the app registration set up for "
            "Tallybird on this computer.",
            "Provider", "Choose the cloud backend that Tallybird should sync against.",
            "Authorization", "Tallybird will open the provider login page in your browser.",
            "Dropbox login uses the OAuth app registration set up for Tallybird (oauth.conf or "
            "TALLYBIRD_OAUTH_DROPBOX_CLIENT_ID) and requests offline access so background sync can refresh tokens "
            "automatically.",
        };
        // The whole list is compared, so a new, missing or moved label fails here. It also shows
        // what must stay hidden at this point: the WebDAV fields, the devices card, the errors and
        // the keyring notice would all add entries.
        QCOMPARE(visibleTexts(page), expected);
        QCOMPARE(page->deviceNameField()->placeholderText(), QStringLiteral("e.g. Work Laptop"));
        QCOMPARE(page->mainButton()->text(), QStringLiteral("Login"));
        QVERIFY(!shown(page->testButton(), page));
        QVERIFY(!shown(page->devicesCard(), page));
        QVERIFY(!page->busyIndicator()->isVisible());
        QStringList entries;
        for (int i = 0; i < page->providerChooser()->count(); ++i)
            entries << page->providerChooser()->itemText(i);
        QCOMPARE(entries, (QStringList{"Dropbox", "Google Drive", "WebDAV"}));
        QCOMPARE(page->providerChooser()->currentText(), QStringLiteral("Dropbox"));
        screenshot("dropbox");
    }

    void choosingProvidersSwitchesTheForm()
    {
        page->providerChooser()->setFocus();
        // One press moves one entry, and the page follows at once without the list being opened.
        // From Dropbox the first press reaches Google Drive and the second, further down, WebDAV.
        QTest::keyClick(page->providerChooser(), Qt::Key_Down);
        settle();
        QCOMPARE(int(page->selectedProvider()), int(CloudProvider::gdrive));
        // The variable named in the text has to change with the provider: GDRIVE here, where the
        // page with Dropbox chosen names DROPBOX.
        QCOMPARE(page->oauthText()->text(),
                 QStringLiteral("Google Drive login uses the OAuth app registration set up for Tallybird (oauth.conf or "
                                "TALLYBIRD_OAUTH_GDRIVE_CLIENT_ID) and requests offline access so background sync can "
                                "refresh tokens automatically."));
        QCOMPARE(page->mainButton()->text(), QStringLiteral("Login"));

        QTest::keyClick(page->providerChooser(), Qt::Key_Down);
        settle();
        QCOMPARE(int(page->selectedProvider()), int(CloudProvider::webdav));
        QVERIFY(shown(page->endpointField(), page));
        QVERIFY(shown(page->usernameField(), page));
        QVERIFY(shown(page->passwordField(), page));
        QVERIFY(!shown(page->oauthText(), page));
        QVERIFY(shown(page->testButton(), page));
        QCOMPARE(page->testButton()->text(), QStringLiteral("Test connection"));
        QCOMPARE(page->mainButton()->text(), QStringLiteral("Connect"));
        const QStringList texts = visibleTexts(page);
        for (const char *text :
             {"WebDAV server address and optional login credentials.", "Endpoint",
              "Base URL of the WebDAV server, for example https://cloud.example.com/remote.php/dav/files/user.",
              "Username", "Optional username for basic or digest WebDAV authentication.", "Password",
              "Optional password used together with the username for WebDAV login."})
            QVERIFY2(texts.contains(text), qPrintable(text));
        QCOMPARE(page->endpointField()->placeholderText(),
                 QStringLiteral("https://cloud.example.com/remote.php/dav/files/user"));
        QCOMPARE(page->usernameField()->placeholderText(), QStringLiteral("Optional"));
        QCOMPARE(page->passwordField()->lineEdit()->placeholderText(), QStringLiteral("Optional"));
        QVERIFY(core->savedConfigs.empty() && core->testedConfigs.empty()); // choosing sends nothing
        screenshot("webdav");
    }

    void passwordIsHiddenUntilTheEyeIsPressed()
    {
        chooseWebDav();
        PasswordField *password = page->passwordField();
        QTest::keyClicks(password->lineEdit(), "s3cret");
        QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
        // The mask character depends on the style, so it is taken from the text itself. The check
        // is that all six characters are that same one, one for each letter of "s3cret".
        QCOMPARE(password->lineEdit()->displayText(), QString(6, password->lineEdit()->displayText().at(0)));
        QVERIFY(!password->lineEdit()->displayText().contains("s3cret"));
        QCOMPARE(password->eyeButton()->toolTip(), QStringLiteral("Show password"));

        QTest::mouseClick(password->eyeButton(), Qt::LeftButton);
        QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(password->lineEdit()->displayText(), QStringLiteral("s3cret"));
        QCOMPARE(password->eyeButton()->toolTip(), QStringLiteral("Hide password"));
        // The eye sits inside the field's right end.
        const QRect eye(password->eyeButton()->mapTo(password, QPoint()), password->eyeButton()->size());
        QVERIFY(password->rect().contains(eye));

        password->eyeButton()->setFocus();
        // The eye has to work without a mouse too: Space on the focused button hides the password
        // again.
        QTest::keyClick(password->eyeButton(), Qt::Key_Space);
        QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
    }

    void tabGoesTopToBottom()
    {
        chooseWebDav();
        page->refreshButton()->setFocus();
        QList<QWidget *> order{focused()};
        // Eleven steps from Refresh give twelve entries, as many as the expected list has. The
        // disabled controls are skipped, so the walk goes past the last button; the comparison
        // below takes no more entries than there are enabled controls.
        for (int i = 0; i < 11; ++i) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            order << focused();
        }
        // The walk stored pointers, and the expected list is asked from the page after this
        // report. They can match only if the report kept the same widgets and did not replace them
        // with new ones.
        report(notConnected()); // a rebuild keeps the order
        const QList<QWidget *> expected = {
            page->refreshButton(),   page->disconnectButton(),         page->deviceNameField(),
            page->saveNameButton(),  page->intervalSlider(),           page->providerChooser(),
            page->endpointField(),   page->usernameField(),            page->passwordField()->lineEdit(),
            page->passwordField()->eyeButton(), page->testButton(),    page->mainButton(),
        };
        // Disconnect and Save name are disabled here, so Tab passes them by.
        QList<QWidget *> enabled;
        for (QWidget *w : expected)
            if (w->isEnabled())
                enabled << w;
        QCOMPARE(order.mid(0, enabled.size()), enabled);
    }

    void escapeInAFieldLeavesThePage()
    {
        chooseWebDav();
        QSignalSpy hide(body.get(), &PageBody::hideRequested);
        // The casts give the list one element type; without them the different widget classes
        // would not fit into a single braced list.
        for (QWidget *w : {static_cast<QWidget *>(page->endpointField()), static_cast<QWidget *>(page->deviceNameField()),
                           static_cast<QWidget *>(page->passwordField()->lineEdit()),
                           static_cast<QWidget *>(page->providerChooser()),
                           static_cast<QWidget *>(page->intervalSlider())}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Escape);
        }
        // One request for each of the five controls: none of them may swallow Escape for itself,
        // and none may send it twice.
        QCOMPARE(hide.count(), 5);
    }

    void enterInTheFieldsConnectsWithTheTypedTexts()
    {
        // What the core will answer to the save. The same value becomes its state before the calls
        // are released, so the answer and any later read agree.
        CloudSyncState saved = connectedState();
        saved.syncIntervalSeconds = 10;
        core->savedState = saved;
        chooseWebDav();
        QTest::keyClicks(page->endpointField(), " http://127.0.0.1:8080/dav ");
        QTest::keyClicks(page->usernameField(), "alice");
        QTest::keyClicks(page->passwordField()->lineEdit(), " pass word ");

        // With the calls held, the sign-in stops halfway, which is the only way to look at the
        // busy page before the scripted core has answered.
        holdCalls();
        QTest::keyClick(page->passwordField()->lineEdit(), Qt::Key_Return);
        settle();
        // The core notes the request before it waits at the gate, so the request can be checked
        // while the call is still open.
        QCOMPARE(core->savedConfigs.size(), std::size_t(1));
        // A reference into the core's list. It would dangle if another save were appended, so it
        // is used before the attempt at a second sign-in below.
        const CloudSyncConfig &config = core->savedConfigs[0];
        QCOMPARE(int(config.provider), int(CloudProvider::webdav));
        // The blanks around the endpoint are removed, whereas those in the password are kept,
        // since there they may be part of the secret.
        QCOMPARE(config.endpoint, std::string("http://127.0.0.1:8080/dav"));
        QCOMPARE(config.username, std::string("alice"));
        QCOMPARE(config.password, std::string(" pass word ")); // as typed

        // Busy: every action, the chooser, the slider and the fields are off; the eye and Save
        // name are not tied to it; the focus waits on the page.
        QVERIFY(cloud->busy());
        QCOMPARE(page->mainButton()->text(), QStringLiteral("Working..."));
        for (QWidget *w : {static_cast<QWidget *>(page->mainButton()), static_cast<QWidget *>(page->testButton()),
                           static_cast<QWidget *>(page->refreshButton()),
                           static_cast<QWidget *>(page->disconnectButton()),
                           static_cast<QWidget *>(page->intervalSlider()),
                           static_cast<QWidget *>(page->providerChooser()),
                           static_cast<QWidget *>(page->endpointField()), static_cast<QWidget *>(page->usernameField()),
                           static_cast<QWidget *>(page->passwordField()->lineEdit())})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(page->passwordField()->eyeButton()->isEnabled());
        QVERIFY(page->busyIndicator()->isVisible());
        // A widget that gets disabled loses the focus. The page takes it itself, so that keys
        // still arrive somewhere on the page and the focus can go back afterwards.
        QCOMPARE(focused(), page);
        QTest::keyClick(page, Qt::Key_Return); // nothing starts a second sign-in
        QCOMPARE(core->savedConfigs.size(), std::size_t(1));
        screenshot("busy");

        // Changed while the calls are still held, so any read of the state that follows the
        // sign-in finds a connected core with its devices and does not bring the old state back.
        core->state = saved;
        core->clients = threeDevices();
        releaseCalls();
        QVERIFY(!cloud->busy());
        QVERIFY(!page->busyIndicator()->isVisible());
        // Connected: the provider card shows only the connected text.
        QVERIFY(shown(page->connectedBox(), page));
        QCOMPARE(page->providerCard()->titleLabel()->text(), QStringLiteral("Connected Provider"));
        QCOMPARE(page->providerCard()->subtitleLabel()->text(),
                 QStringLiteral("Authorization is stored locally on this machine."));
        QCOMPARE(page->connectedText()->text(),
                 QStringLiteral("Connected to WebDAV. Use Disconnect in the status card if you want to remove the "
                                "saved authorization and sign in with a different account."));
        for (QWidget *w : {static_cast<QWidget *>(page->providerChooser()), static_cast<QWidget *>(page->endpointField()),
                           static_cast<QWidget *>(page->usernameField()), static_cast<QWidget *>(page->passwordField()),
                           static_cast<QWidget *>(page->testButton()), static_cast<QWidget *>(page->mainButton())})
            QVERIFY(!shown(w, page));
        QVERIFY(page->disconnectButton()->isEnabled());
        QCOMPARE(page->statusRow("Provider")->value(), QStringLiteral("WebDAV"));
    }

    void busyReturnsTheFocusToTheControlThatHadIt()
    {
        // The focus is moved from the endpoint to the test button before the press. It must come
        // back to the button, which had it when the work began, and not to the field that was used
        // earlier.
        chooseWebDav();
        // An empty answer means that the test succeeded; any text is the reason why it failed.
        core->testAnswer = "";
        holdCalls();
        page->endpointField()->setFocus();
        QTest::keyClicks(page->endpointField(), "http://127.0.0.1:1/");
        page->testButton()->setFocus();
        QTest::keyClick(page->testButton(), Qt::Key_Space);
        settle();
        QVERIFY(cloud->busy());
        QCOMPARE(focused(), page);
        releaseCalls();
        QCOMPARE(focused(), page->testButton());
        QCOMPARE(core->testedConfigs.size(), std::size_t(1));
        QCOMPARE(core->testedConfigs[0].endpoint, std::string("http://127.0.0.1:1/"));
    }

    void testConnectionShowsTheOutcome()
    {
        chooseWebDav();
        QTest::keyClicks(page->endpointField(), "http://127.0.0.1:9/dav");
        // No answer is scripted for the first press, so the core's default applies, which counts
        // as a success.
        QTest::mouseClick(page->testButton(), Qt::LeftButton);
        settle();
        QCOMPARE(page->providerStatus()->text(), QStringLiteral("Connection succeeded. The WebDAV endpoint is reachable."));
        QVERIFY(shown(page->providerStatus(), page));
        QCOMPARE(page->providerStatus()->palette().color(QPalette::WindowText), Theme::instance().scheme().primary);
        QVERIFY(!shown(page->providerError(), page));

        // The core's own words are shown unchanged, and they replace the earlier success message:
        // the two may not stand side by side.
        core->testAnswer = "PROPFIND answered 401 Unauthorized";
        QTest::mouseClick(page->testButton(), Qt::LeftButton);
        settle();
        QVERIFY(!shown(page->providerStatus(), page));
        // Once, under the button that failed.
        QVERIFY(shown(page->providerError(), page));
        QCOMPARE(page->providerError()->text(), QStringLiteral("PROPFIND answered 401 Unauthorized"));
        // Compared with the scheme in use and not with a fixed colour. The check comes before
        // screenshot(), which switches schemes.
        QCOMPARE(page->providerError()->palette().color(QPalette::WindowText), Theme::instance().scheme().error);
        QVERIFY(!shown(page->intervalError(), page));
        QCOMPARE(visibleTexts(page).count(QStringLiteral("PROPFIND answered 401 Unauthorized")), 1);
        screenshot("error");
    }

    void blankEndpointFailsWithoutReachingTheCore()
    {
        chooseWebDav();
        // Three blanks are a typed text but nothing after trimming, so they count as a missing
        // endpoint. The sign-in ends before the core is called, and the button must be usable
        // again for the next attempt.
        QTest::keyClicks(page->endpointField(), "   ");
        QTest::mouseClick(page->mainButton(), Qt::LeftButton);
        settle();
        QVERIFY(core->savedConfigs.empty());
        QCOMPARE(page->providerError()->text(), QStringLiteral("Bad state: WebDAV endpoint is required."));
        QVERIFY(page->mainButton()->isEnabled());
    }

    // Without a client registration the login fails before the browser: the page says once,
    // under Login, how to provide one, and nothing on it claims an app that is not there.
    void loginWithoutRegistrationSaysOnceHowToProvideOne()
    {
        // An id made of blanks has to be treated like a missing one. Otherwise the login would go
        // on with it and fail later, in the browser.
        core->oauthConfig = {"  ", ""};
        QTest::mouseClick(page->mainButton(), Qt::LeftButton);
        // The login runs asynchronously, so the test waits for the busy flag to fall and then lets
        // the page take in the result.
        QTRY_VERIFY(!cloud->busy());
        settle();
        QVERIFY(core->savedConfigs.empty());
        QVERIFY(shown(page->providerError(), page));
        QVERIFY(!shown(page->intervalError(), page));
        const QString message = page->providerError()->text();
        // Together these are what a user needs in order to act on the message: the provider, the
        // variable, the file, the entry in it, and the callback address to register.
        for (const char *part : {"Dropbox", "TALLYBIRD_OAUTH_DROPBOX_CLIENT_ID", "oauth.conf", "dropbox.clientId=",
                                 "http://127.0.0.1:53682/oauth/callback"})
            QVERIFY2(message.contains(QLatin1String(part)), qPrintable(message));
        QVERIFY2(!message.contains("Bad state"), qPrintable(message));
        const QStringList texts = visibleTexts(page);
        QCOMPARE(texts.count(message), 1);
        for (const QString &text : texts)
            QVERIFY2(!text.contains("built-in"), qPrintable(text));
        screenshot("no-registration");

        // Google Drive names its own variable and file entry.
        page->providerChooser()->setFocus();
        // One step down from Dropbox, the default choice. Pressing Login again also shows that the
        // first failure left the page usable and that the old message is replaced, not kept.
        QTest::keyClick(page->providerChooser(), Qt::Key_Down);
        QTest::mouseClick(page->mainButton(), Qt::LeftButton);
        QTRY_VERIFY(!cloud->busy());
        settle();
        QVERIFY2(page->providerError()->text().contains("TALLYBIRD_OAUTH_GDRIVE_CLIENT_ID"),
                 qPrintable(page->providerError()->text()));
        QVERIFY2(page->providerError()->text().contains("gdrive.clientId="), qPrintable(page->providerError()->text()));
        for (const QString &text : visibleTexts(page))
            QVERIFY2(!text.contains("built-in"), qPrintable(text));
    }

    // A failure that no provider action caused (the status poll) is shown under the interval,
    // once; an error that the status card already shows is not repeated.
    void eachErrorIsShownOnce()
    {
        // Thrown by each read of the state until it is cleared. The user did not press anything
        // here, so the error goes to the general place under the interval and not to the provider
        // card.
        core->stateFailure = [] {
            throw CoreLibError(QStringLiteral("the core stopped answering: no status could be read, the next poll "
                                              "tries again"));
        };
        pollTick();
        settle();
        QVERIFY(shown(page->intervalError(), page));
        QVERIFY(!shown(page->providerError(), page));
        QCOMPARE(visibleTexts(page).count(page->intervalError()->text()), 1);
        // Wrapped, not cut: the label is as tall as its text at its width.
        QLabel *label = page->intervalError();
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        screenshot("poll-error");

        // Cleared before the next report, because that report's poll would otherwise fail the same
        // way and the new state would not reach the page.
        core->stateFailure = nullptr;
        CloudSyncState state = notConnected();
        // Now the read succeeds and the error is a part of the state itself. It belongs to the
        // status card, and the poll error from before has to be gone.
        state.lastError = "Remote folder is not writable";
        report(state);
        QVERIFY(shown(page->statusError(), page));
        QVERIFY(!shown(page->intervalError(), page));
        QVERIFY(!shown(page->providerError(), page));
        QCOMPARE(visibleTexts(page).count(QStringLiteral("Remote folder is not writable")), 1);
    }

    void statusLastErrorShowsInTheStatusCard()
    {
        CloudSyncState state = connectedState();
        state.lastError = "Remote folder is not writable";
        report(state);
        QVERIFY(shown(page->statusError(), page));
        QCOMPARE(page->statusError()->text(), QStringLiteral("Remote folder is not writable"));
        QCOMPARE(page->statusError()->palette().color(QPalette::WindowText), Theme::instance().scheme().error);
        QVERIFY(!shown(page->intervalError(), page)); // not repeated

        // A state without an error takes the old message away; nothing has to be dismissed by
        // hand.
        report(connectedState());
        QVERIFY(!shown(page->statusError(), page));
        QVERIFY(!shown(page->intervalError(), page));
    }

    // The notice follows the state: shown while the credentials' key is in a file, gone when
    // a keyring keeps it.
    void unprotectedSecretsAreSaidPlainly()
    {
        CloudSyncState state = connectedState();
        report(state);
        QVERIFY(!shown(page->secretsNotice(), page));
        // The same connected state with just this flag changed, so nothing else can explain the
        // notice. It is a notice and not an error, which is why the error line has to stay hidden
        // beside it.
        state.secretsUnprotected = true;
        report(state);
        QVERIFY(shown(page->secretsNotice(), page));
        QVERIFY(page->secretsNotice()->text().contains(QStringLiteral("not protected by a keyring")));
        QVERIFY(!shown(page->statusError(), page));
        report(connectedState());
        QVERIFY(!shown(page->secretsNotice(), page));
    }

    void devicesCardListsEveryDeviceWhenConnected()
    {
        // The card needs both conditions: devices without a connection do not show it, and neither
        // does a connection without devices.
        report(notConnected(), threeDevices());
        QVERIFY(!shown(page->devicesCard(), page)); // not connected: no list
        report(connectedState(), {});
        QVERIFY(!shown(page->devicesCard(), page)); // connected, nobody seen yet

        report(connectedState(), threeDevices());
        QVERIFY(shown(page->devicesCard(), page));
        QCOMPARE(page->devicesCard()->titleLabel()->text(), QStringLiteral("Connected Devices"));
        QCOMPARE(page->devicesCard()->subtitleLabel()->text(),
                 QStringLiteral("All devices seen in the shared .configuration.json."));
        const QList<ClientRow *> rows = page->clientRows();
        QCOMPARE(rows.size(), 3);
        const ColorScheme &s = Theme::instance().scheme();
        struct Row { QString name, address, badge; QColor color; bool self; };
        // LAN and public devices are both reachable and share the primary colour, while an offline
        // one is drawn in the outline colour. The second name is the shortened id, because that
        // device's name is two blanks.
        const QList<Row> expected = {
            {"Work Laptop (this device)", "192.168.1.20:47001", "LAN", s.primary, true},
            {"b81d44c0", "203.0.113.7:47002", "Public", s.primary, false},
            {"Kitchen PC", "\u2014", "Offline", s.outline, false},
        };
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->nameLabel()->text(), expected[i].name);
            QCOMPARE(rows[i]->addressLabel()->text(), expected[i].address);
            QCOMPARE(rows[i]->badge()->text(), expected[i].badge);
            QCOMPARE(rows[i]->badge()->color(), expected[i].color);
            QCOMPARE(rows[i]->isThisDevice(), expected[i].self);
            QVERIFY(rows[i]->isVisibleTo(page));
        }
        // In order, top to bottom.
        QVERIFY(rows[0]->mapTo(page, QPoint()).y() < rows[1]->mapTo(page, QPoint()).y());
        QVERIFY(rows[1]->mapTo(page, QPoint()).y() < rows[2]->mapTo(page, QPoint()).y());
        // None of the three devices is disconnected, so this last badge colour is checked on a row
        // built just for it.
        QCOMPARE(ClientRow(client("x", ClientStatus::disconnected), false).badge()->color(), s.error);
        screenshot("connected");

        // The default window width: nothing sticks out, the long id wraps in its column.
        body->resize(428, 900);
        settle();
        // Checks the right edge of each button, slider, badge and line edit against the width of
        // the page. Classes are matched by their meta-object name, so the badge needs its
        // namespace in the string.
        for (auto *w : page->findChildren<QWidget *>())
            if (w->isVisibleTo(page) && (w->inherits("QPushButton") || w->inherits("QSlider") ||
                                         w->inherits("tallybird::StatusBadge") || w->inherits("QLineEdit")))
                QVERIFY2(w->mapTo(page, QPoint(w->width(), 0)).x() <= page->width(),
                         qPrintable(QStringLiteral("%1 %2").arg(w->metaObject()->className(), w->objectName())));
        screenshot("connected-narrow");

        // Disconnected on the other side: the card goes, the gap with it.
        report(connectedState(), {});
        QVERIFY(!shown(page->devicesCard(), page));
    }

    void narrowWebDavFormFits()
    {
        chooseWebDav();
        // The page's long endpoint placeholder and its row of buttons make the WebDAV form the one
        // most likely to force a greater width, so it is checked at the narrow size on its own.
        body->resize(428, 1400);
        settle();
        for (QWidget *w : {static_cast<QWidget *>(page->endpointField()), static_cast<QWidget *>(page->passwordField()),
                           static_cast<QWidget *>(page->mainButton()), static_cast<QWidget *>(page->intervalSlider())})
            QVERIFY2(w->mapTo(page, QPoint(w->width(), 0)).x() <= page->width(), qPrintable(w->objectName()));
        screenshot("webdav-narrow");
    }

    void disconnectClearsTheConnection()
    {
        report(connectedState(), threeDevices());
        // The answer to the clear call and the core's state afterwards are scripted separately.
        // Both must say "not connected", or a read after the call would bring the old connection
        // back.
        core->clearedState = notConnected();
        core->state = notConnected();
        core->clients = {};
        QTest::mouseClick(page->disconnectButton(), Qt::LeftButton);
        settle();
        QVERIFY(core->calls.contains("clearCloudSyncConfig"));
        QCOMPARE(page->statusRow("Provider")->value(), QStringLiteral("Not connected"));
        QVERIFY(!page->disconnectButton()->isEnabled());
        QVERIFY(shown(page->providerChooser(), page));
        QVERIFY(!shown(page->devicesCard(), page));
    }

    void refreshAsksTheCoreAgain()
    {
        // The page has already read the state while opening, so the test compares with the count
        // before the click. Exactly one more read is expected, and not one per changed widget.
        const int before = int(core->calls.count("getCloudSyncState"));
        core->state = connectedState();
        QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
        settle();
        QCOMPARE(int(core->calls.count("getCloudSyncState")), before + 1);
        QCOMPARE(page->statusRow("Provider")->value(), QStringLiteral("WebDAV"));
    }

    void deviceNameLoadsAndSavesTrimmed()
    {
        // Loaded when init() opened the page, with no report needed. A loaded name is not an edit,
        // so there is nothing to save yet.
        QCOMPARE(page->deviceNameField()->text(), QStringLiteral("Studio Desktop"));
        QVERIFY(!page->deviceNameDirty());
        QVERIFY(!page->saveNameButton()->isEnabled());

        // Selecting everything first makes the typed text replace the loaded name and not extend
        // it.
        page->deviceNameField()->selectAll();
        QTest::keyClicks(page->deviceNameField(), "  Studio  Mac ");
        QVERIFY(page->deviceNameDirty());
        QVERIFY(page->saveNameButton()->isEnabled());
        holdCalls(); // Save name is not tied to the manager's busy flag
        QTest::mouseClick(page->saveNameButton(), Qt::LeftButton);
        QVERIFY(!cloud->busy());
        QVERIFY(page->saveNameButton()->isEnabled());
        releaseCalls();
        // Blanks are cut at both ends only: "  Studio  Mac " is saved as "Studio  Mac", with the
        // two blanks in the middle kept.
        QCOMPARE(core->names, (std::vector<std::string>{"Studio  Mac"}));
        QVERIFY(!page->deviceNameDirty());
        QVERIFY(!page->saveNameButton()->isEnabled());

        // Enter in the field saves as well.
        QTest::keyClicks(page->deviceNameField(), "!");
        QTest::keyClick(page->deviceNameField(), Qt::Key_Return);
        settle();
        // The blank before "!" shows that the first save left the field as it was typed, with its
        // trailing blank. Now that "!" follows, the blank is inside the name and is no longer
        // trimmed. A field rewritten with the saved name would have given "Studio  Mac!".
        QCOMPARE(core->names.back(), std::string("Studio  Mac !"));
    }

    void failedNameSaveKeepsTheNameEdited()
    {
        // The core notes the name before it fails, so the count below shows that the save was
        // attempted. The name stays marked as edited and the button stays on, which lets the user
        // press it again.
        core->nameFailure = [] { throw CoreLibPanic(QStringLiteral("database is locked")); };
        QTest::keyClicks(page->deviceNameField(), "x");
        QTest::mouseClick(page->saveNameButton(), Qt::LeftButton);
        settle();
        QCOMPARE(core->names.size(), std::size_t(1));
        QVERIFY(page->deviceNameDirty());
        QVERIFY(page->saveNameButton()->isEnabled());
        QVERIFY(!visibleTexts(page).join('\n').contains("locked")); // nothing is shown
    }

    void failedNameLoadLeavesTheFieldEmpty()
    {
        // Only the page is built anew, over the same manager. The failure has to be in place
        // before openPage(), which is when the name is read.
        body.reset();
        core->localNameFailure = [] { throw CoreLibError(QStringLiteral("no identity")); };
        openPage();
        QVERIFY(page->deviceNameField()->text().isEmpty());
        QVERIFY(!page->saveNameButton()->isEnabled());
        QVERIFY(!visibleTexts(page).join('\n').contains("identity"));
    }

    void draggingTheIntervalFollowsBeforeTheRelease()
    {
        CloudSyncState state = connectedState();
        report(state);
        state.syncIntervalSeconds = 30;
        // The core's answer to a change of the interval. It carries 30, so the page can take over
        // the new value from it once the drag has ended.
        core->intervalState = state;
        QSlider *slider = page->intervalSlider();
        // Pressing, moving and releasing are done through the slider's own state, which sends the
        // same signals as the mouse but without depending on where the handle is drawn.
        slider->setSliderDown(true);
        slider->setSliderPosition(30); // a drag to 30
        // During a drag the page keeps the value apart from the core's. It is what all three texts
        // below show, while the core still says 20.
        QCOMPARE(page->dragInterval(), std::optional<int>(30));
        QCOMPARE(page->statusRow("Interval")->value(), QStringLiteral("30 seconds"));
        QCOMPARE(page->intervalText()->text(), QStringLiteral("Current value: 30 seconds. Valid range: 5 to 60."));
        QCOMPARE(page->intervalValueLabel()->text(), QStringLiteral("30 s"));
        // This poll reports 20 again. Were it applied, the handle would jump back under the user's
        // hand.
        report(connectedState()); // a poll during the drag moves nothing
        QCOMPARE(slider->sliderPosition(), 30);
        QCOMPARE(page->statusRow("Interval")->value(), QStringLiteral("30 seconds"));
        QVERIFY(core->intervals.empty());

        // Set before the release, as the save may be followed by a read of the state; with 20
        // still in the core, the texts would fall back to the old value.
        core->state = state;
        slider->setSliderDown(false); // the drag ends
        settle();
        // One call with the final value: the positions in between are not sent. The empty drag
        // value afterwards means that the page follows the core again.
        QCOMPARE(core->intervals, (std::vector<std::uint32_t>{30}));
        QCOMPARE(page->dragInterval(), std::nullopt);
        QCOMPARE(page->statusRow("Interval")->value(), QStringLiteral("30 seconds"));
        QCOMPARE(slider->minimum(), 5);
        QCOMPARE(slider->maximum(), 60);

        // A keyboard step saves at once.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        settle();
        // One step of the slider is one second, so 30 becomes 31. No release follows a key press,
        // so the page has to save here without waiting for one.
        QCOMPARE(core->intervals.back(), 31u);
        // The slider is off while the save runs, so the focus has to be given back for the next
        // key press to work.
        QCOMPARE(focused(), slider);
    }

    void leavingThePageForgetsWhatWasTyped()
    {
        chooseWebDav();
        QTest::keyClicks(page->endpointField(), "http://127.0.0.1:8/");
        QTest::keyClicks(page->usernameField(), "bob");
        QTest::keyClicks(page->passwordField()->lineEdit(), "hunter2");
        QTest::mouseClick(page->passwordField()->eyeButton(), Qt::LeftButton);
        QTest::keyClicks(page->deviceNameField(), " edited");
        // Counted after the page has opened, to tell apart the two kinds of leaving: hiding the
        // window must not load the name again, while coming back from another page must do so
        // once.
        const int loads = int(core->calls.count("getLocalClientName"));

        // The window hides and comes back: everything stays.
        body->hide();
        body->show();
        settle();
        QCOMPARE(page->endpointField()->text(), QStringLiteral("http://127.0.0.1:8/"));
        QCOMPARE(page->passwordField()->lineEdit()->text(), QStringLiteral("hunter2"));
        QCOMPARE(int(page->selectedProvider()), int(CloudProvider::webdav));
        QCOMPARE(int(core->calls.count("getLocalClientName")), loads);

        // Another page replaces it, then the cloud page is chosen again: a fresh page.
        auto *other = new QWidget;
        // The stack takes ownership of the widget, so it is deleted together with the body.
        body->stack()->addWidget(other);
        body->stack()->setCurrentWidget(other);
        settle();
        // Checked while the other page is still in front: the password goes at the moment of
        // leaving, not at the next visit.
        QVERIFY(page->passwordField()->lineEdit()->text().isEmpty()); // no secret kept while away
        body->stack()->setCurrentWidget(page);
        settle();
        QVERIFY(page->endpointField()->text().isEmpty());
        QVERIFY(page->usernameField()->text().isEmpty());
        QVERIFY(page->passwordField()->lineEdit()->text().isEmpty());
        // The eye was pressed earlier, so the password was being shown in clear. A fresh page must
        // start hidden again, or the next password would be readable while it is typed.
        QVERIFY(page->passwordField()->isObscured());
        QCOMPARE(page->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(int(page->selectedProvider()), int(CloudProvider::dropbox));
        QCOMPARE(page->providerChooser()->currentText(), QStringLiteral("Dropbox"));
        QCOMPARE(page->deviceNameField()->text(), QStringLiteral("Studio Desktop"));
        QVERIFY(!page->deviceNameDirty());
        QCOMPARE(int(core->calls.count("getLocalClientName")), loads + 1);
    }

    void aNameArrivingAfterThePageWasLeftIsDropped()
    {
        // Save started, page left before the answer: the new page's state is untouched.
        QTest::keyClicks(page->deviceNameField(), "2");
        holdCalls();
        QTest::mouseClick(page->saveNameButton(), Qt::LeftButton);
        auto *other = new QWidget;
        body->stack()->addWidget(other);
        body->stack()->setCurrentWidget(other);
        // Leaving and coming back happen while the save is still at the gate, so its answer will
        // arrive at a page that has started afresh.
        body->stack()->setCurrentWidget(page);
        settle();
        QTest::keyClicks(page->deviceNameField(), "3");
        QVERIFY(page->deviceNameDirty());
        // The old save now succeeds. If the page took that as its own, the edit "3" would count as
        // saved although the core has not been sent it.
        releaseCalls();
        QVERIFY(page->deviceNameDirty()); // the old save does not clear the new edit
    }
    // End-to-end encryption.

    void encryptionSectionFollowsTheState_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<CloudEncryptionState>("encryption");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("texts"); // shown, among others
        QTest::addColumn<QStringList>("absent"); // not shown

        // The form shownButtons() gives to buttons in device rows. These ids belong to the second
        // and third device of encryptionState().
        const QString remove = QStringLiteral("remove_device_button:b81d44c0e6f2");
        const QString approve = QStringLiteral("approve_device_button:c9d0e1f2a3b4");
        // Both here and with sync off the whole section is expected to be missing, which the test
        // reads from the empty list of buttons.
        QTest::newRow("not connected") << false << encryptionState(EncryptionStatus::plain) << QStringList()
                                       << QStringList() << QStringList{"End-to-end encryption"};
        QTest::newRow("sync off") << true << encryptionState(EncryptionStatus::off) << QStringList()
                                  << QStringList() << QStringList{"End-to-end encryption"};
        QTest::newRow("plain") << true << encryptionState(EncryptionStatus::plain)
                               << QStringList{"turn_on_encryption"}
                               << QStringList{"End-to-end encryption", "This space is not encrypted"}
                               << QStringList{"Waiting for approval"};
        // The list also fixes the order: recovery first, then the rows with one button for each
        // other device, then the reset. This device has a row too but no button, so it cannot
        // remove itself here.
        QTest::newRow("on, no recovery key")
            << true << encryptionState(EncryptionStatus::on)
            << QStringList{"create_recovery_key", remove, approve, "reset_encryption"}
            << QStringList{"On \u2014 this device has the key", "There is no recovery key yet.", "Work Laptop (this device)",
                           "Kitchen PC", "Phone"}
            << QStringList{"A recovery key is set."};
        QTest::newRow("on, a recovery key")
            << true << encryptionState(EncryptionStatus::on, 1)
            << QStringList{"new_recovery_key", remove, approve, "reset_encryption"}
            << QStringList{"A recovery key is set."} << QStringList{"There is no recovery key yet."};
        QTest::newRow("on, a passphrase")
            << true << encryptionState(EncryptionStatus::on, 2)
            << QStringList{"new_recovery_key", remove, approve, "reset_encryption"}
            << QStringList{"A recovery passphrase is set."} << QStringList();
        // While waiting, the section does not list devices, not even this one, although the state
        // holds it. What it offers are the ways forward: approval elsewhere, the recovery key, or
        // a reset.
        QTest::newRow("waiting, no join yet")
            << true << encryptionState(EncryptionStatus::waiting, 1)
            << QStringList{"enter_recovery_key", "reset_encryption"}
            << QStringList{"Waiting for approval", "choose Approve next to this device"}
            << QStringList{"048 213", "Work Laptop (this device)"};
        // The code appears in two groups of three digits. The button to confirm it is there until
        // the user has confirmed; the next case shows the code staying and the button gone.
        QTest::newRow("waiting, a join with its code")
            << true << joining(false) << QStringList{"codes_match", "enter_recovery_key", "reset_encryption"}
            << QStringList{"048 213", "Kitchen PC is approving this device. Type these six digits there"}
            << QStringList{"choose Approve next to this device"};
        QTest::newRow("waiting, code confirmed")
            << true << joining(true) << QStringList{"enter_recovery_key", "reset_encryption"}
            << QStringList{"048 213", "Confirmed. Finish the approval on Kitchen PC"} << QStringList();
        CloudEncryptionState anonymous = joining(false);
        // A single blank counts as no name, so the text names the approver by the first eight
        // characters of its id.
        anonymous.joinApproverName = " ";
        QTest::newRow("waiting, approver without a name: its short id")
            << true << anonymous << QStringList{"codes_match", "enter_recovery_key", "reset_encryption"}
            << QStringList{"b81d44c0 is approving"} << QStringList();
        // Recovery value 2 changes the caption to "passphrase". The error has to appear without
        // taking away the buttons that could resolve it.
        CloudEncryptionState failing = encryptionState(EncryptionStatus::waiting, 2);
        failing.lastError = "This device has no key for the encrypted sync space yet.";
        QTest::newRow("waiting with an error, recovery by passphrase")
            << true << failing << QStringList{"enter_recovery_key", "reset_encryption"}
            << QStringList{"This device has no key for the encrypted sync space yet.", "Enter recovery passphrase\u2026"}
            << QStringList();
    }
    void encryptionSectionFollowsTheState()
    {
        QFETCH(bool, connected);
        QFETCH(CloudEncryptionState, encryption);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, absent);

        core->encryption = encryption;
        CloudSyncState state = connectedState();
        state.connected = connected;
        report(state);

        // An empty list of buttons means that the section is not shown at all: each state that
        // shows it has at least one.
        QCOMPARE(shown(section(), page), !buttons.isEmpty());
        QCOMPARE(shownButtons(), buttons);
        QStringList seen = visibleTexts(page);
        // visibleTexts() reads labels and not buttons, so the captions are added here. The window
        // comparison leaves out those of open dialogs.
        for (QPushButton *b : section()->findChildren<QPushButton *>())
            if (b->isVisibleTo(page) && b->window() == page->window())
                seen << b->text();
        // Joined with line breaks, so that an expected text can match inside one entry but not
        // across two neighbours.
        const QString all = seen.join(u'\n') + u'\n';
        for (const QString &t : texts)
            QVERIFY2(all.contains(t), qPrintable(t + " missing in:\n" + all));
        for (const QString &t : absent)
            QVERIFY2(!all.contains(t), qPrintable(t + " shown in:\n" + all));
        QStringList badges;
        for (EncryptionDeviceRow *row : section()->deviceRows())
            if (row->isVisibleTo(page))
                badges << row->badge()->text();
        const QStringList expectedBadges = encryption.status == EncryptionStatus::on && connected
                                               ? QStringList{"Approved", "Approved", "Waiting"}
                                               : QStringList();
        QCOMPARE(badges, expectedBadges);
        // The state's own error has its place in the section, not in the status card.
        QCOMPARE(section()->lastError()->isVisibleTo(page), !encryption.lastError.empty() && connected);
        QVERIFY(!page->statusError()->isVisibleTo(page));
        // A change of state alone updates the section.
        core->encryption.status = EncryptionStatus::plain;
        core->encryption.lastError.clear();
        pollTick();
        settle();
        if (connected)
            QCOMPARE(shownButtons(), QStringList{"turn_on_encryption"});
    }

    void turningOnShowsTheRecoveryKeyOnce()
    {
        reportEncryption(encryptionState(EncryptionStatus::plain));
        const std::string key = "KQWE-RTYU-PASD-FGHJ-KLZX-CVBN";
        // The pair is an error and a recovery key. An empty error means that the action was
        // accepted.
        core->encryptionAnswers["enableCloudEncryption"] = {"", key};
        // Changes the core's state as part of the action, so the read after it already finds the
        // encryption on.
        core->onEncryptionAction = [this](const QString &) { core->encryption = encryptionState(EncryptionStatus::on); };
        QTest::mouseClick(section()->turnOnButton(), Qt::LeftButton);
        settle();

        // One call with an empty list of arguments, which is not the same as no call.
        QCOMPARE(core->argumentsOf("enableCloudEncryption"), std::vector<std::vector<std::string>>{{}});
        QCOMPARE(section()->stateText()->text(), QStringLiteral("On \u2014 this device has the key"));
        auto *dialog = openDialog<RecoveryKeyDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->keyField()->text().toStdString(), key);
        QVERIFY(dialog->keyField()->isReadOnly());
        QVERIFY(dialog->warning()->isVisible());
        QVERIFY(dialog->warning()->text().contains(QStringLiteral("shown only once")));
        encryptionScreenshot(QStringLiteral("recovery-key"));

        // Copy: the key with the mark that keeps clipboard histories away.
        QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
        QCOMPARE(clipboard.writes.size(), std::size_t(1));
        const std::vector<ClipboardWriteItem> &written = clipboard.writes[0];
        // Both formats are looked for in the same write, in any order. The hint has to travel with
        // the text: sent in a write of its own, it would replace the key on the clipboard instead
        // of marking it.
        QVERIFY(std::find(written.begin(), written.end(),
                          ClipboardWriteItem{QStringLiteral("text/plain"), QByteArray::fromStdString(key)}) != written.end());
        QVERIFY(std::find(written.begin(), written.end(),
                          ClipboardWriteItem{QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")})
                != written.end());
        QCOMPARE(dialog->copyButton()->text(), QStringLiteral("Copied"));

        // Only "I have saved it" closes it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        dialog->close();
        settle();
        QVERIFY(openDialog<RecoveryKeyDialog>());
        QTest::mouseClick(dialog->savedButton(), Qt::LeftButton);
        settle();
        QVERIFY(!openDialog<RecoveryKeyDialog>());
        // Copying and closing are matters of the page alone; the call that turned the encryption
        // on is still the only one.
        QCOMPARE(core->encryptionCalls.size(), std::size_t(1));
    }

    void encryptionActionsCallTheCore_data()
    {
        QTest::addColumn<CloudEncryptionState>("encryption");
        QTest::addColumn<Drive>("drive");
        QTest::addColumn<QString>("call"); // "" for none
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("keyShown"); // the recovery key dialog follows

        // Answers the open question box. Its accepting button is found by object name, as it has a
        // caption of its own, while Cancel is a standard button. A failed check in here returns
        // from the lambda and not from the test.
        auto confirm = [](TestCloudWidget *t, bool yes) {
            auto *box = t->openDialog<QMessageBox>();
            QVERIFY(box);
            QAbstractButton *b = yes ? box->findChild<QPushButton *>(QStringLiteral("confirm"))
                                     : box->button(QMessageBox::Cancel);
            QVERIFY(b);
            QTest::mouseClick(b, Qt::LeftButton);
            settle();
        };
        // Null when no row has this id. The return type is written out because the two returns
        // have different types, a button pointer and nullptr, from which none could be deduced.
        auto rowButton = [](TestCloudWidget *t, const char *name, const char *id) -> QPushButton * {
            for (EncryptionDeviceRow *row : t->section()->deviceRows())
                if (row->device().clientId == id)
                    return row->findChild<QPushButton *>(QLatin1String(name));
            return nullptr;
        };

        // The first key is made without a question, since there is nothing to replace. The one
        // empty argument asks the core for a generated key; a passphrase would stand in its place.
        QTest::newRow("create the first recovery key")
            << encryptionState(EncryptionStatus::on) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->createRecoveryButton(), Qt::LeftButton);
               })
            << "createCloudRecoveryKey" << QStringList{""} << true;
        QTest::newRow("a new recovery key")
            << encryptionState(EncryptionStatus::on, 2) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->newRecoveryButton(), Qt::LeftButton);
                   auto *dialog = t->openDialog<NewRecoveryDialog>();
                   QVERIFY(dialog);
                   // The generated key is preselected, so pressing Create straight away gives the
                   // same call as for a first key.
                   QVERIFY(dialog->keyChoice()->isChecked());
                   QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
               })
            << "createCloudRecoveryKey" << QStringList{""} << true;
        QTest::newRow("a passphrase instead, typed twice")
            << encryptionState(EncryptionStatus::on, 1) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->newRecoveryButton(), Qt::LeftButton);
                   auto *dialog = t->openDialog<NewRecoveryDialog>();
                   QVERIFY(dialog);
                   dialog->passphraseChoice()->click();
                   // The blanks at both ends must reach the core as typed. No key is shown
                   // afterwards, because the user already knows the passphrase.
                   QTest::keyClicks(dialog->passphraseField()->lineEdit(), " correct horse ");
                   QTest::keyClicks(dialog->repeatField()->lineEdit(), " correct horse ");
                   t->encryptionScreenshot(QStringLiteral("new-recovery"));
                   QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
               })
            << "createCloudRecoveryKey" << QStringList{" correct horse "} << false;
        // This lambda captures the two helpers by value. They are locals of this function, which
        // has returned by the time the row is run.
        QTest::newRow("remove a device, confirmed")
            << encryptionState(EncryptionStatus::on, 1) << Drive([=](TestCloudWidget *t) {
                   QTest::mouseClick(rowButton(t, "remove_device_button", "b81d44c0e6f2"), Qt::LeftButton);
                   auto *box = t->openDialog<QMessageBox>();
                   QVERIFY(box);
                   QVERIFY(box->text().contains(QStringLiteral("Kitchen PC")));
                   QVERIFY(box->informativeText().contains(QStringLiteral("already downloaded stays on it")));
                   t->encryptionScreenshot(QStringLiteral("remove"));
                   confirm(t, true);
               })
            << "removeCloudDevice" << QStringList{"b81d44c0e6f2"} << false;
        // The same path up to the question. After Cancel the core must not have been called, which
        // the empty call name stands for.
        QTest::newRow("remove a device, cancelled")
            << encryptionState(EncryptionStatus::on, 1) << Drive([=](TestCloudWidget *t) {
                   QTest::mouseClick(rowButton(t, "remove_device_button", "b81d44c0e6f2"), Qt::LeftButton);
                   confirm(t, false);
               })
            << "" << QStringList() << false;
        // A reset makes a new space key, so a new recovery key follows and has to be shown, just
        // as when the encryption is first turned on.
        QTest::newRow("reset while on")
            << encryptionState(EncryptionStatus::on, 1) << Drive([=](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->resetButton(), Qt::LeftButton);
                   t->encryptionScreenshot(QStringLiteral("reset"));
                   confirm(t, true);
               })
            << "resetCloudEncryption" << QStringList() << true;
        QTest::newRow("reset while waiting")
            << encryptionState(EncryptionStatus::waiting, 1) << Drive([=](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->resetButton(), Qt::LeftButton);
                   confirm(t, true);
               })
            << "resetCloudEncryption" << QStringList() << true;
        // The argument is the code the user has seen, not the approver's id, so the confirmation
        // is tied to exactly those digits.
        QTest::newRow("the codes match")
            << joining(false) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->codesMatchButton(), Qt::LeftButton);
               })
            << "confirmCloudJoin" << QStringList{"048213"} << false;
        QTest::newRow("enter the recovery key, trimmed")
            << encryptionState(EncryptionStatus::waiting, 1) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->enterRecoveryButton(), Qt::LeftButton);
                   auto *dialog = t->openDialog<EnterRecoveryDialog>();
                   QVERIFY(dialog);
                   QVERIFY(!dialog->enterButton()->isEnabled()); // nothing typed yet
                   // A key may be pasted with blanks around it, and they are cut. In the next case
                   // the secret is a passphrase, and its blanks are kept.
                   QTest::keyClicks(dialog->secretField()->lineEdit(), "  KQWE-RTYU ");
                   t->encryptionScreenshot(QStringLiteral("enter-recovery"));
                   QTest::mouseClick(dialog->enterButton(), Qt::LeftButton);
               })
            << "enterCloudRecoveryKey" << QStringList{"KQWE-RTYU"} << false;
        QTest::newRow("enter the passphrase, as typed")
            << encryptionState(EncryptionStatus::waiting, 2) << Drive([](TestCloudWidget *t) {
                   QTest::mouseClick(t->section()->enterRecoveryButton(), Qt::LeftButton);
                   auto *dialog = t->openDialog<EnterRecoveryDialog>();
                   QVERIFY(dialog);
                   QTest::keyClicks(dialog->secretField()->lineEdit(), " my pass ");
                   QTest::keyClick(dialog->secretField()->lineEdit(), Qt::Key_Return);
               })
            << "enterCloudRecoveryKey" << QStringList{" my pass "} << false;
    }
    void encryptionActionsCallTheCore()
    {
        QFETCH(CloudEncryptionState, encryption);
        QFETCH(Drive, drive);
        QFETCH(QString, call);
        QFETCH(QStringList, args);
        QFETCH(bool, keyShown);

        reportEncryption(encryption);
        // Scripted just for the actions that produce a key. The others use the core's default
        // answer, which accepts the action and carries no key.
        if (keyShown)
            core->encryptionAnswers[call] = {"", "NEWK-EYNE-WKEY"};
        drive(this);
        settle();

        // The complete list of calls is compared, so an extra call fails as well as a missing one.
        // A list holding one empty string means one empty argument; an empty list means a call
        // without arguments.
        std::vector<ScriptedCloudCore::EncryptionCall> expected;
        if (!call.isEmpty()) {
            std::vector<std::string> a;
            for (const QString &arg : args)
                a.push_back(arg.toStdString());
            expected.push_back({call, a});
        }
        QCOMPARE(core->encryptionCalls, expected);
        auto *key = openDialog<RecoveryKeyDialog>();
        QCOMPARE(bool(key), keyShown);
        if (key)
            QCOMPARE(key->keyField()->text(), QStringLiteral("NEWK-EYNE-WKEY"));
        QVERIFY(!openDialog<EnterRecoveryDialog>()); // an accepted key closes its dialog
    }

    void approvingAWaitingDevice()
    {
        reportEncryption(encryptionState(EncryptionStatus::on, 1));
        // The third device is the waiting one. The other rows have no such button to press.
        QPushButton *approve = section()->deviceRows().at(2)->approveButton();
        QVERIFY(approve);
        QTest::mouseClick(approve, Qt::LeftButton);
        settle();
        // The approval starts as soon as the dialog is asked for, before any digits are typed,
        // because the other device needs the join to show its code.
        QCOMPARE(core->argumentsOf("startCloudDeviceApproval"), std::vector<std::vector<std::string>>{{"c9d0e1f2a3b4"}});
        auto *dialog = openDialog<ApproveDeviceDialog>();
        QVERIFY(dialog);
        QVERIFY(dialog->findChild<ThemeLabel *>(QStringLiteral("approve_title"))->text().contains(QStringLiteral("Phone")));

        // Only digits, at most six; until the join has its code the dialog waits.
        QTest::keyClicks(dialog->codeField(), "04a8-2 1 3999");
        QCOMPARE(dialog->codeField()->text(), QStringLiteral("048213"));
        QVERIFY(dialog->waitingText()->isVisible());
        // Six digits are there but no join to compare them with. The button needs both, and the
        // next report brings the second.
        QVERIFY(!dialog->approveButton()->isEnabled());
        encryptionScreenshot(QStringLiteral("approve-waiting"));

        // The same devices, now with a code for the waiting one. The dialog is open while this
        // arrives and has to follow the poll by itself, keeping the digits already typed.
        CloudEncryptionState withCode = encryptionState(EncryptionStatus::on, 1);
        withCode.devices[2].code = "048213";
        withCode.devices[2].via = "storage";
        reportEncryption(withCode);
        QVERIFY(!dialog->waitingText()->isVisible());
        QVERIFY(dialog->approveButton()->isEnabled());
        QTest::keyClick(dialog->codeField(), Qt::Key_Backspace);
        QVERIFY(!dialog->approveButton()->isEnabled()); // five digits
        // Makes 048214, six digits that are wrong in the last place, for the refused attempt that
        // follows.
        QTest::keyClicks(dialog->codeField(), "4");
        encryptionScreenshot(QStringLiteral("approve-code"));

        // A code that does not match: the reason in the dialog, which stays for another try.
        core->encryptionAnswers["approveCloudDevice"] = {"The code does not match the one on the device.", ""};
        QTest::mouseClick(dialog->approveButton(), Qt::LeftButton);
        settle();
        QCOMPARE(openDialog<ApproveDeviceDialog>(), dialog);
        QCOMPARE(dialog->error()->text(), QStringLiteral("The code does not match the one on the device."));
        // The refused digits are cleared, so the next attempt starts with an empty field and does
        // not run into the limit of six.
        QVERIFY(dialog->codeField()->text().isEmpty());

        // Without a scripted answer the core accepts the action again.
        core->encryptionAnswers.erase("approveCloudDevice");
        // Turns the waiting device into an approved one as part of the action, so that the next
        // read shows the result.
        core->onEncryptionAction = [this](const QString &) {
            core->encryption = encryptionState(EncryptionStatus::on, 1);
            core->encryption.devices[2].approved = true;
            core->encryption.devices[2].waiting = false;
        };
        QTest::keyClicks(dialog->codeField(), "048213");
        QTest::keyClick(dialog->codeField(), Qt::Key_Return);
        settle();
        // Both attempts in order, each with the device's id and the digits as they stood in the
        // field.
        const std::vector<std::vector<std::string>> sent{{"c9d0e1f2a3b4", "048214"}, {"c9d0e1f2a3b4", "048213"}};
        QCOMPARE(core->argumentsOf("approveCloudDevice"), sent);
        QVERIFY(!openDialog<ApproveDeviceDialog>());
        // The row has changed sides: an approved device offers Remove where it offered Approve
        // before.
        QVERIFY(shownButtons().contains(QStringLiteral("remove_device_button:c9d0e1f2a3b4")));
    }

    void passphraseRules_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("problem");
        QTest::newRow("nothing typed") << "" << "" << false << "";
        // The limit lies between this case and the next: seven characters are refused with a
        // reason, eight are enough.
        QTest::newRow("7 characters") << "1234567" << "1234567" << false << "at least 8 characters";
        QTest::newRow("8 characters") << "12345678" << "12345678" << true << "";
        QTest::newRow("repeat differs") << "12345678" << "12345679" << false << "differ";
        // Create stays off, but no problem is named: the user has not finished typing, and a
        // complaint about a difference would come too early. The same holds for two empty fields.
        QTest::newRow("repeat not typed yet") << "12345678" << "" << false << "";
        QTest::newRow("8 characters beyond ASCII") << "päßwörd!" << "päßwörd!" << true << "";
    }
    void passphraseRules()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        QFETCH(QString, problem);
        // Built without a page or a core, since the rules belong to the dialog alone. It is not
        // shown either, so visibility is asked relative to the dialog itself.
        NewRecoveryDialog dialog;
        dialog.passphraseChoice()->click();
        dialog.passphraseField()->lineEdit()->setText(first);
        dialog.repeatField()->lineEdit()->setText(second);
        QCOMPARE(dialog.createButton()->isEnabled(), accepted);
        // A text that breaks the rules is not handed out, so the caller cannot pass on a
        // passphrase that the dialog would refuse.
        QCOMPARE(dialog.passphrase(), accepted ? first : QString());
        QCOMPARE(dialog.problem()->isVisibleTo(&dialog), !problem.isEmpty());
        if (!problem.isEmpty())
            QVERIFY2(dialog.problem()->text().contains(problem), qPrintable(dialog.problem()->text()));
        // The key needs nothing typed.
        dialog.keyChoice()->click();
        QVERIFY(dialog.createButton()->isEnabled());
        // The fields still hold what was typed, but with the key chosen it no longer counts. The
        // empty result is what asks the core for a generated key.
        QCOMPARE(dialog.passphrase(), QString());
    }

    void refusedEncryptionActionsShowTheirError()
    {
        reportEncryption(encryptionState(EncryptionStatus::plain));
        // The answer holds both an error and a key. The error decides: a key from a refused action
        // opens nothing, and showing it would mislead the user.
        core->encryptionAnswers["enableCloudEncryption"] = {"The space was changed by another device.", "IGNO-REDK"};
        QTest::mouseClick(section()->turnOnButton(), Qt::LeftButton);
        settle();
        QCOMPARE(section()->actionError()->text(), QStringLiteral("The space was changed by another device."));
        QVERIFY(section()->actionError()->isVisibleTo(page));
        QVERIFY(!page->intervalError()->isVisibleTo(page)); // shown once, in the section
        QVERIFY(!openDialog<RecoveryKeyDialog>());         // a refusal shows no key
        encryptionScreenshot(QStringLiteral("plain-refused"));

        // In a dialog the refusal shows there, and the dialog stays.
        reportEncryption(encryptionState(EncryptionStatus::waiting, 1));
        core->encryptionAnswers["enterCloudRecoveryKey"] = {"This recovery key does not open the space.", ""};
        QTest::mouseClick(section()->enterRecoveryButton(), Qt::LeftButton);
        auto *dialog = openDialog<EnterRecoveryDialog>();
        QVERIFY(dialog);
        QTest::keyClicks(dialog->secretField()->lineEdit(), "WRON-GKEY");
        QTest::mouseClick(dialog->enterButton(), Qt::LeftButton);
        settle();
        // Compared with the pointer from before, so the dialog must be the same one with its
        // contents, and not a new one opened after the failure.
        QCOMPARE(openDialog<EnterRecoveryDialog>(), dialog);
        QCOMPARE(dialog->error()->text(), QStringLiteral("This recovery key does not open the space."));
        QVERIFY(dialog->enterButton()->isEnabled()); // another try
        // The next successful poll takes the page's copy away; the dialog keeps its own.
        pollTick();
        settle();
        // The poll succeeded, so the page treats its message as outdated. The dialog's message
        // belongs to the attempt still in front of the user and has to stay.
        QVERIFY(!section()->actionError()->isVisibleTo(page));
        QVERIFY(dialog->error()->isVisible());
    }

    void encryptionBusyDisablesItsButtons()
    {
        reportEncryption(encryptionState(EncryptionStatus::on, 1));
        // Opening the dialog needs nothing from the core, so the hold does not stop it; the call
        // started by Create is the one that waits.
        holdCalls();
        QTest::mouseClick(section()->newRecoveryButton(), Qt::LeftButton);
        auto *dialog = openDialog<NewRecoveryDialog>();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->createButton(), Qt::LeftButton);
        settle();
        QVERIFY(cloud->busy());
        // One button of each kind in the section. Any of them could start a second action while
        // the first is still running.
        for (QPushButton *b : {section()->newRecoveryButton(), section()->resetButton(),
                               section()->deviceRows().at(1)->removeButton(), section()->deviceRows().at(2)->approveButton()})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        releaseCalls();
        QVERIFY(section()->resetButton()->isEnabled());
        // The rows are asked for again and not kept from before, since the update after the action
        // may have built new ones.
        QVERIFY(section()->deviceRows().at(1)->removeButton()->isEnabled());
    }

    void tabFollowsTheDevicesDownToReset()
    {
        reportEncryption(encryptionState(EncryptionStatus::on, 1));
        // Three steps from the recovery button must reach the reset. This device's row has no
        // button and takes no step, so the first one lands on the Remove button of the second
        // device.
        section()->newRecoveryButton()->setFocus(Qt::TabFocusReason);
        QStringList order{focused()->objectName()};
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            order << focused()->objectName();
        }
        QCOMPARE(order, (QStringList{"new_recovery_key", "remove_device_button", "approve_device_button",
                                     "reset_encryption"}));
    }

    // The section in every state, light and dark, for looking at.
    void encryptionScreenshots()
    {
        // Nothing is checked in this test, so without a folder for the pictures it is reported as
        // skipped and not as passed.
        if (qEnvironmentVariable("TALLYBIRD_SCREENSHOT_DIR").isEmpty())
            QSKIP("TALLYBIRD_SCREENSHOT_DIR is not set");
        const std::vector<std::pair<QString, CloudEncryptionState>> states = {
            {QStringLiteral("plain"), encryptionState(EncryptionStatus::plain)},
            {QStringLiteral("on-no-recovery"), encryptionState(EncryptionStatus::on)},
            {QStringLiteral("on-key"), encryptionState(EncryptionStatus::on, 1)},
            {QStringLiteral("on-passphrase"), encryptionState(EncryptionStatus::on, 2)},
            {QStringLiteral("waiting"), encryptionState(EncryptionStatus::waiting, 1)},
            {QStringLiteral("waiting-code"), joining(false)},
            {QStringLiteral("waiting-confirmed"), joining(true)},
        };
        for (const auto &[name, state] : states) {
            // A copy, because the entries of the list are const. The long error is added to one
            // state, to have a picture of how the section wraps it.
            CloudEncryptionState withError = state;
            if (name == QLatin1String("waiting"))
                withError.lastError = "This device has no key for the encrypted sync space yet: approve it on another "
                                      "device of the space, or enter the recovery key.";
            reportEncryption(withError);
            encryptionScreenshot(name);
        }
    }
};

// Creates the QApplication that the widgets need and runs the slots. The moc output is included
// after it because two classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestCloudWidget)
#include "tst_cloud_widget.moc"

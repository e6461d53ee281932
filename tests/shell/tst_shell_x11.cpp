// The shell on a real X display with a window manager and a tray host: the tray icon is
// embedded, its menu has the page, pause and exit entries and greys the icon while paused,
// Escape hides the window after 200 ms, and
// screenshots of the main window in both schemes (build/screenshots/shell-*.png).

#include "app_startup.h"
#include "capture_button.h"
#include "host_window.h"
#include "info_row.h"
#include "keyboard_state_filter.h"
#include "labeled_setting.h"
#include "main_window.h"
#include "main_page.h"
#include "page_body.h"
#include "page_shell.h"
#include "qt_tray_backend.h"
#include "scripted_cloud_core.h"
#include "section_card.h"
#include "setting_subgroup.h"
#include "test_env.h"
#include "theme.h"
#include "tray_icon.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

using namespace tallybird;

namespace {

// A settings-style page made of the building blocks, as the settings pages compose them.
QWidget *samplePage()
{
    auto *endpoint = new QLineEdit(QStringLiteral("https://dav.example.org/remote.php/dav"));
    // A setting gives its control the natural width and does not stretch it, so the minimum
    // decides how wide this field is at the least.
    endpoint->setMinimumWidth(300);
    auto *interval = new QComboBox;
    interval->addItems({QStringLiteral("10 seconds"), QStringLiteral("30 seconds")});
    auto *buttons = new QWidget;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QPushButton(QStringLiteral("Test connection")));
    auto *signIn = new QPushButton(QStringLiteral("Sign in"));
    signIn->setDefault(true);
    row->addWidget(signIn);
    // The stretch takes the spare width, which keeps both buttons at the left in their natural
    // size.
    row->addStretch(1);
    // Each call makes a new spacer, because a widget can sit in one place of one layout only.
    auto gap = [] {
        auto *g = new QWidget;
        g->setFixedHeight(18);
        return g;
    };

    auto *sync = new SectionCard(
        QStringLiteral("Cloud Sync"), QStringLiteral("Join the histories of your devices."),
        {new SettingSubgroup(QStringLiteral("WebDAV"), QStringLiteral("Any WebDAV server works.")),
         new LabeledSetting(QStringLiteral("Endpoint"), QStringLiteral("The folder that holds the history."),
                            endpoint),
         gap(),
         new LabeledSetting(QStringLiteral("Interval"), QStringLiteral("How often this device syncs."),
                            interval),
         gap(), buttons});
    auto *keys = new SectionCard(
        QStringLiteral("Shortcuts"), QStringLiteral("Keys that work inside the list."),
        {new LabeledSetting(QStringLiteral("Next page"), QStringLiteral("Moves the list one page down."),
                            new CaptureButton(QStringLiteral("Ctrl + F"), false,
                                              QIcon(QStringLiteral(":/assets/app_icon_24.png")))),
         gap(), new InfoRow(QStringLiteral("Version"), QStringLiteral("0.1.0 (45)"))});
    // The page is returned without a parent; screenshots() hands it to the main page.
    return new PageShell({sync, keys});
}

QString screenshotDir()
{
    const QString dir = QStringLiteral(TALLYBIRD_SCREENSHOT_DIR);
    // mkpath() also creates missing parent folders and succeeds when the folder exists. If it
    // fails, the QVERIFY on saving the image reports it.
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// The tests share one window and run in the order declared, so each finds the window as the one
// before left it: hidden after the Escape test, for example.
class ShellX11Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trayIconIsShownWithItsEntries();
    void escapeHidesWindowAfterDelay();
    void screenshots_data();
    void screenshots();

private:
    // Both are passed to the main page, so they are members that last through all the tests, not
    // locals of initTestCase().
    HostWindow m_host;
    test::ScriptedCloudCore m_cloud;
    MainWindow *m_window = nullptr;
    MainPage *m_home = nullptr;
};

void ShellX11Test::initTestCase()
{
    test::isolateEnvironment();
    // Under another platform plugin, such as offscreen, there is no tray or window manager to test
    // against. A failure in initTestCase() keeps the tests from running.
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "x11 tests run on the test session's display");
    Theme::instance().setMode(Theme::Mode::light, false);
    m_window = new MainWindow;
    m_home = new MainPage(QStringLiteral("Tallybird"), nullptr, m_cloud, nullptr, m_host);
    m_window->setContent(m_home);
    m_host.setMainWindow(m_window);
    KeyboardStateFilter::install(); // as the app does: the Escape binding reads the key state
}

void ShellX11Test::trayIconIsShownWithItsEntries()
{
    // A missing tray host is a failure here, not a skip.
    QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "the session's tray host is missing");
    auto backend = std::make_unique<QtTrayBackend>();
    // Kept to look inside the backend after its ownership has moved to `tray`; it must not be used
    // once `tray` is gone.
    QtTrayBackend *qt = backend.get();
    TrayIcon tray(std::move(backend));
    tray.setIcon(QString::fromLatin1(AppStartup::kTrayIconAsset));
    tray.setContextMenu(AppStartup::trayMenu());
    tray.setToolTip(QStringLiteral("Tallybird"));

    QVERIFY(qt->systemTrayIcon()->isVisible());
    // isVisible() tells merely that the icon was asked to show. The tray host embeds it later, and
    // until then the geometry is empty, hence the wait.
    QTRY_VERIFY2(!qt->systemTrayIcon()->geometry().isEmpty(), "the icon was not embedded");
    QCOMPARE(qt->systemTrayIcon()->toolTip(), QStringLiteral("Tallybird"));
    QVERIFY(!qt->systemTrayIcon()->icon().isNull());
    QCOMPARE(qt->systemTrayIcon()->contextMenu(), qt->menu());

    QStringList labels;
    int separators = 0;
    for (QAction *a : qt->menu()->actions()) {
        if (a->isSeparator()) {
            ++separators;
            continue;
        }
        QVERIFY(a->isEnabled());
        labels << a->text();
    }
    QCOMPARE(labels, QStringList({"Clipboard", "Preference", "Cloud", "About",
                                  "Pause recording for 5 minutes", "Pause recording for 1 hour",
                                  "Pause recording until resumed", "Clear history…", "Exit"}));
    QCOMPARE(separators, 2);
    // The positions count separators too: four pages at 0 to 3, a separator at 4, the three pauses
    // and the clearing entry at 5 to 8, a separator at 9 and Exit at 10.
    QCOMPARE(qt->menu()->actions().at(4)->isSeparator(), true);
    QCOMPARE(qt->menu()->actions().at(9)->isSeparator(), true);

    // Paused: the greyed mark, and Resume in place of the pauses.
    const QImage normal = qt->systemTrayIcon()->icon().pixmap(22, 22).toImage();
    tray.setIconDimmed(true);
    // Setting a menu again replaces the entries, so the actions are read afresh from the backend
    // below.
    tray.setContextMenu(AppStartup::trayMenu(true));
    const QImage dimmed = qt->systemTrayIcon()->icon().pixmap(22, 22).toImage();
    QVERIFY(!dimmed.isNull());
    QVERIFY(dimmed != normal);
    labels.clear();
    for (QAction *a : qt->menu()->actions())
        if (!a->isSeparator())
            labels << a->text();
    QCOMPARE(labels, QStringList({"Clipboard", "Preference", "Cloud", "About",
                                  "Resume recording", "Clear history…", "Exit"}));
    // Undimming must give back the same pixels, so the greying may not alter the stored icon.
    tray.setIconDimmed(false);
    QCOMPARE(qt->systemTrayIcon()->icon().pixmap(22, 22).toImage(), normal);
}

void ShellX11Test::escapeHidesWindowAfterDelay()
{
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_home->setFocus();
    // Focus given to the main page is expected to move on to its body or to a widget inside it.
    // isAncestorOf() is false while nothing has the focus.
    QTRY_VERIFY(m_home->body()->hasFocus() || m_home->body()->isAncestorOf(QApplication::focusWidget()));

    // A real key press from the X server, as the user types it.
    QElapsedTimer clock;
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("key"), QStringLiteral("--window"),
                   QString::number(m_window->winId()), QStringLiteral("Escape")});
    // Fails here when xdotool is not installed.
    QVERIFY(xdotool.waitForStarted(3000));
    QVERIFY(xdotool.waitForFinished(5000));
    clock.start();
    // A hide without the delay would end this wait well before the 120 ms demanded below, which
    // leaves 80 ms of slack under the nominal 200.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
    // The hide waited its 200 ms (counted from after the key was delivered, so a little less).
    QVERIFY2(clock.elapsed() >= 120, qPrintable(QString::number(clock.elapsed())));
}

void ShellX11Test::screenshots_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void ShellX11Test::screenshots()
{
    QFETCH(bool, dark);
    Theme::instance().setMode(dark ? Theme::Mode::dark : Theme::Mode::light, false);
    // Comes after setMode(), so that the application takes on the scheme of this row.
    Theme::instance().applyToApplication(); // as start-up does
    // Built anew for each row, after the theme change. Page 2 is the one the cloud entry brings up
    // further down.
    m_home->setPage(2, samplePage());
    // Set for each row, because the previous row leaves the window at the larger size used for the
    // second picture.
    m_window->resize(440, 660);
    // The Escape test before this one left the window hidden.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    m_home->onMainMenuSelected(MainMenuItem::clipboardRecord);
    // Lets the page switch be laid out and painted before the picture is taken.
    QTest::qWait(300);
    // grab() renders the widget itself, not the screen, so windows lying on top do not appear in
    // the picture.
    QImage home = m_window->grab().toImage();
    QVERIFY(home.save(screenshotDir() + QStringLiteral("/shell-home-") + scheme + ".png"));
    // The window is painted in the scheme's surface colour.
    QCOMPARE(home.pixelColor(home.width() / 2, home.height() - 20),
             Theme::instance().scheme().surface);

    m_home->onMainMenuSelected(MainMenuItem::cloud);
    // The sample page gets a larger window than the home page.
    m_window->resize(640, 720);
    QTest::qWait(300);
    QImage blocks = m_window->grab().toImage();
    // The scheme is part of the file name, so the light and dark rows do not overwrite each
    // other's pictures.
    QVERIFY(blocks.save(screenshotDir() + QStringLiteral("/shell-blocks-") + scheme + ".png"));
}

// Creates the QApplication before the test object, so the platform name is known when
// initTestCase() checks it.
QTEST_MAIN(ShellX11Test)
#include "tst_shell_x11.moc"

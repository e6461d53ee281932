// The preferences page in a Wayland session: no program may take keys system-wide there, so
// the hotkey setting says to bind a key to `tallybird --toggle` in the desktop's settings
// instead of promising a system-wide hotkey, and the ignored applications say that the
// compositor names no copy's application. (The backend choice is forced: no compositor is
// needed.)

#include "hotkey_grabber.h"
#include "page_fixture.h"
#include "preference_widget.h"
#include "test_env.h"
#include "theme_label.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tallybird;
using tallybird::test::PageFixture;

class PreferenceWaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void hotkeySettingNamesTheToggleCommand()
    {
        QCOMPARE(platform::HotkeyGrabber::route(), platform::HotkeyGrabber::Route::desktopBinding);
        PageFixture f;
        const auto page = f.preferencePage();
        page->resize(900, 1100);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));

        QStringList texts;
        for (auto *label : page->findChildren<ThemeLabel *>())
            texts << label->text();
        const QString expected = QStringLiteral(
            "This desktop does not let programs take keys system-wide: bind a key to the command "
            "\"tallybird --toggle\" in the desktop's own settings (on sway: bindsym $mod+v exec "
            "tallybird --toggle).");
        QVERIFY2(texts.contains(expected), qPrintable(texts.join(u'\n')));
        QVERIFY(!texts.contains(QStringLiteral(
            "This hotkey works system-wide and toggles the main Tallybird window.")));
        PageFixture::screenshot(*page, QStringLiteral("preferences-wayland"));
    }

    // Data-control names no owner, so the ignore list cannot apply: the page says so plainly
    // above the list (which stays editable, for X11 sessions).
    void ignoredApplicationsSayTheyCannotApply()
    {
        PageFixture f;
        const auto page = f.preferencePage();
        page->resize(900, 1100);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        ThemeLabel *note = page->ignoredSessionNote();
        QVERIFY(note);
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 QStringLiteral("In this Wayland session the compositor does not say which "
                                "application made a copy, so this list cannot apply here: copies "
                                "from every application are recorded. It applies when Tallybird "
                                "runs in an X11 session."));
        QVERIFY(page->ignoredName()->isEnabled());

        auto *area = page->findChild<QScrollArea *>();
        QVERIFY(area);
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QTest::qWait(20);
        PageFixture::screenshot(*page, QStringLiteral("preferences-wayland-ignored"));
    }
};

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    qputenv("TALLYBIRD_BACKEND", "wayland");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no desktop portal: the key is the desktop's binding
    QApplication app(argc, argv);
    PreferenceWaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preference_wayland.moc"

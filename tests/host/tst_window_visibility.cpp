// Showing, toggling and hiding the main window through a fake host: what is asked, in which
// order, when, and what happens around it (stale keys, the hide's delay and cache release).

#include "fake_window_host.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"
#include "task_outcome.h"
#include "test_env.h"
#include "window_visibility.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace tallybird;
using namespace std::chrono_literals;

namespace {

// A press without a release, as when the release went to another window. It stays recorded until
// something clears the keyboard state.
void recordStaleShift()
{
    KeyboardState::instance().handleKeyEvent(
        {HardwareKeyEvent::Type::Down, 50, keys::shiftLeft, false});
}

bool keysPressed()
{
    return !KeyboardState::instance().physicalKeysPressed().isEmpty();
}

// Never reset between tests, so each test notes the value beforehand and checks the difference.
// The hook order is cleared in init().
int g_imageCacheReleases = 0;
QStringList g_hookOrder;

} // namespace

class TestWindowVisibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Registered once for the run and not in init(): these calls add hooks, and a second
        // registration could count one release twice.
        addImageCacheReleaser([] {
            ++g_imageCacheReleases;
            g_hookOrder << QStringLiteral("images");
        });
        addMemoryPressureHandler([] { g_hookOrder << QStringLiteral("memory"); });
    }

    void init()
    {
        // The keyboard state is one instance for the whole process, so a stale Shift from one test
        // would otherwise still be pressed in the next.
        KeyboardState::instance().resetForTesting();
        g_hookOrder.clear();
    }

    void showAsksTheHostAndLogsARefusal()
    {
        test::FakeWindowHost host;
        showMainWindow(host);
        QCOMPARE(host.calls, QStringList{QStringLiteral("show")});
        QVERIFY(host.shown);

        host.calls.clear();
        // From here on the fake refuses to show. The refusal has to end up in a warning, since
        // showMainWindow() gives this test nothing else to check.
        host.showAnswer = {WindowHost::Error::noWindow,
                           QStringLiteral("There is no main window yet.")};
        // Must be set up before the call. The test fails if the warning does not come, so this
        // checks the exact wording: a fixed beginning followed by the host's message.
        QTest::ignoreMessage(
            QtWarningMsg,
            "The host window did not show the main window: There is no main window yet.");
        showMainWindow(host);
        // A refused show is asked for once and not repeated.
        QCOMPARE(host.calls, QStringList{QStringLiteral("show")});
    }

    void showClearsStaleKeysFirst()
    {
        test::FakeWindowHost host;
        // Starts as true, so the test also fails if the host is never asked to show.
        bool pressedAtShow = true;
        // Looks at the keyboard at the moment of the call; checking only afterwards could not tell
        // whether the keys were cleared before or after the show.
        host.onCall = [&](const QString &call) {
            if (call == QLatin1String("show"))
                pressedAtShow = keysPressed();
        };
        recordStaleShift();
        showMainWindow(host);
        QVERIFY(!pressedAtShow);
        QVERIFY(!keysPressed());
    }

    void toggle_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("expectedCall");
        QTest::addColumn<bool>("expectKeysCleared");
        QTest::newRow("hidden → show, keys cleared") << false << "show" << true;
        // Hiding leaves the recorded Shift alone; only the path that shows the window clears it.
        QTest::newRow("shown → hide, keys kept") << true << "hide" << false;
    }
    void toggle()
    {
        QFETCH(bool, shown);
        QFETCH(QString, expectedCall);
        QFETCH(bool, expectKeysCleared);
        test::FakeWindowHost host;
        host.shown = shown;
        recordStaleShift();

        toggleMainWindow(host);
        // No event loop runs between the toggle and this check. With the fake's delay not held,
        // both calls have to be made before toggleMainWindow() returns, the question first.
        QCOMPARE(host.calls, (QStringList{QStringLiteral("isShown"), expectedCall}));
        QCOMPARE(host.shown, !shown);
        QCOMPARE(!keysPressed(), expectKeysCleared);
    }

    // The visibility is the host's: each toggle asks again, so a window hidden by other means
    // in between is shown, not hidden a second time.
    void toggleAsksTheHostEachTime()
    {
        test::FakeWindowHost host;
        toggleMainWindow(host);
        toggleMainWindow(host);
        QCOMPARE(host.calls, (QStringList{"isShown", "show", "isShown", "hide"}));
        // Shows the window again, so a toggle that kept its own flag would now believe it visible
        // and ask for a hide next.
        toggleMainWindow(host);
        host.shown = false; // closed by the window manager
        host.calls.clear();
        toggleMainWindow(host);
        QCOMPARE(host.calls, (QStringList{"isShown", "show"}));
    }

    void hideWaits200msThenReleasesCachesAfterTheHostHid()
    {
        test::FakeWindowHost host;
        // The delay now ends only at releaseDelay(), so the test can look at the state in the
        // middle of the hide without depending on real time.
        host.holdHideDelays();
        host.shown = true;
        const int releasedBefore = g_imageCacheReleases;
        // -1 is no possible count, so it stands for "the host was never called".
        int releasedAtHide = -1;
        host.onCall = [&](const QString &) {
            releasedAtHide = g_imageCacheReleases;
        };

        QCoro::Task<void> hide = hideMainWindow(host);
        // Lets pending events run once, so a hide that did not wait for the delay would show up in
        // the checks below.
        QTest::qWait(0);
        QCOMPARE(host.delayInterval, 200ms);
        QVERIFY(host.calls.isEmpty()); // nothing before the delay has passed
        QVERIFY(!hide.isReady());

        host.releaseDelay();
        // The task is moved into the helper, which reports how it ended; `hide` must not be used
        // after this line.
        const auto outcome = test::outcomeOf(std::move(hide));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorText(), QString());
        QCOMPARE(host.calls, QStringList{QStringLiteral("hide")});
        QVERIFY(!host.shown);
        QCOMPARE(releasedAtHide, releasedBefore); // nothing released while the window was up
        QCOMPARE(g_imageCacheReleases, releasedBefore + 1);
        // Exactly one round of hooks, image caches before the memory handler.
        QCOMPARE(g_hookOrder, (QStringList{"images", "memory"}));
    }

    void hideFailsWhenTheHostRefuses()
    {
        test::FakeWindowHost host;
        host.holdHideDelays();
        // The delay still passes as usual; it is the hide itself that the host then refuses.
        host.hideAnswer = {WindowHost::Error::noWindow, QStringLiteral("no window")};
        const int releasedBefore = g_imageCacheReleases;
        QCoro::Task<void> hide = hideMainWindow(host);
        host.releaseDelay();
        const auto outcome = test::outcomeOf(std::move(hide));
        QVERIFY(outcome.finished);
        // The refusal reaches whoever awaits the task as an error. Only the host's own words are
        // looked for, so text around them is allowed.
        QVERIFY(outcome.errorText().contains(QStringLiteral("no window")));
        // The window may still be on screen after a refusal, so its caches must be left alone and
        // neither hook may run.
        QCOMPARE(g_imageCacheReleases, releasedBefore);
        QVERIFY(g_hookOrder.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    // No windows are made here, as the host is a fake; the core application is enough for the
    // event loop that qWait() needs.
    QCoreApplication app(argc, argv);
    TestWindowVisibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_visibility.moc"

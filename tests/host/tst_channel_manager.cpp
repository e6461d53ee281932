// ChannelManager against a scripted host: what it sends, when, and how it reads the answers.

#include "channel_manager.h"
#include "keyboard_state.h"
#include "logical_key_ids.h"
#include "scripted_host.h"
#include "task_outcome.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using namespace std::chrono_literals;

namespace {

// Hand-driven delays for the 200 ms hide.
struct ManualDelay
{
    // Intervals in the order they were asked for. The list is never emptied, so a test can compare
    // all of it: one hide must leave exactly {200ms}.
    QList<std::chrono::milliseconds> requested;
    QList<std::function<void()>> pending;

    // The installed function keeps a bare pointer to this object, so nothing may ask for a delay
    // once the object is gone. init() replaces the function before the next test.
    void install()
    {
        ChannelManager::setDelayForTesting(
            [this](std::chrono::milliseconds interval, std::function<void()> done) {
                requested.append(interval);
                pending.append(std::move(done));
            });
    }
    void fireAll()
    {
        // The list is swapped out before its callbacks run. A callback that asks for a further
        // delay then appends to the fresh list, not to the one being walked, and waits for the
        // next fireAll().
        const auto due = std::exchange(pending, {});
        for (const auto &fn : due)
            fn();
    }
};

// Records a left Shift press with no release, so physicalKeysPressed() stays non-empty until
// something clears it.
void recordStaleShift()
{
    KeyboardState::instance().handleKeyEvent({HardwareKeyEvent::Type::Down, 50, keys::shiftLeft, false});
}

// Lets queued calls and answers go through.
void settle()
{
    // Several passes, because handling a call can queue more work, such as its answer.
    // processEvents() returns when nothing is pending, so this does not wait for timers; slower
    // effects need QTRY_COMPARE or qWaitFor.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Only ever grows during the run, so tests compare it with a value taken at their own start, not
// with zero.
int g_imageCacheReleases = 0;

// A task is also ready when it ended with an exception, so true means "ended", not "succeeded".
// Use test::outcomeOf to see a failure.
template <class T>
bool finishes(const QCoro::Task<T> &task)
{
    return QTest::qWaitFor([&] { return task.isReady(); }, 2000);
}

} // namespace

class TestChannelManager : public QObject
{
    Q_OBJECT

private slots:
    // Registered once per run, not in init(), so that one release raises the counter by exactly
    // one.
    void initTestCase()
    {
        ChannelManager::addImageCacheReleaser([] { ++g_imageCacheReleases; });
    }

    // Runs before every test function and every data row. Keyboard state and the delay hook are
    // shared by the whole process, so a pressed key or a ManualDelay from an earlier test would
    // otherwise leak into this one.
    void init()
    {
        KeyboardState::instance().resetForTesting();
        ChannelManager::setDelayForTesting({});
    }

    // The manager is a temporary that dies at the end of its statement, so this also shows that
    // the queued call does not need it to stay alive.
    void callsAreDeliveredLaterNotInline()
    {
        test::ScriptedHost host;
        ChannelManager().showMainWindow();
        QVERIFY(host.calls.isEmpty()); // queued, not called inside showMainWindow
        settle();
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, QStringLiteral("showMainWindow"));
        QCOMPARE(host.calls[0].second, QVariant(true));
    }

    // The keys are checked before settle(), which proves that showMainWindow() clears them itself,
    // before the host has seen the call.
    void showClearsStaleKeysFirst()
    {
        test::ScriptedHost host;
        recordStaleShift();
        ChannelManager().showMainWindow();
        QVERIFY(KeyboardState::instance().physicalKeysPressed().isEmpty());
        settle();
        QCOMPARE(host.methods(), QStringList{QStringLiteral("showMainWindow")});
    }

    // Only a real boolean true counts as shown. QVariant::toBool() would turn both the text "true"
    // and the number 1 into true, so those rows fail if the strict type check is ever loosened.
    void toggle_data()
    {
        QTest::addColumn<QVariant>("isShownAnswer");
        QTest::addColumn<bool>("expectShow");
        QTest::addColumn<bool>("expectKeysCleared");
        QTest::newRow("hidden → show, keys cleared") << QVariant(false) << true << true;
        QTest::newRow("shown → hide, keys kept") << QVariant(true) << false << false;
        QTest::newRow("text answer counts as hidden") << QVariant(QStringLiteral("true")) << true << true;
        QTest::newRow("number answer counts as hidden") << QVariant(1) << true << true;
        QTest::newRow("no answer counts as hidden") << QVariant() << true << true;
    }
    void toggle()
    {
        QFETCH(QVariant, isShownAnswer);
        QFETCH(bool, expectShow);
        QFETCH(bool, expectKeysCleared);
        test::ScriptedHost host;
        host.answers[QStringLiteral("isMainWindowShow")] = {isShownAnswer, {}, false};
        recordStaleShift();

        ChannelManager().toggleMainWindow();
        // Polled, because the second call goes out only after the answer to the first has come
        // back.
        QTRY_COMPARE(host.calls.size(), 2);
        QCOMPARE(host.methods(),
                 (QStringList{QStringLiteral("isMainWindowShow"), QStringLiteral("showMainWindow")}));
        QCOMPARE(host.calls[0].second, QVariant());
        QCOMPARE(host.calls[1].second, QVariant(expectShow));
        QCOMPARE(KeyboardState::instance().physicalKeysPressed().isEmpty(), expectKeysCleared);
    }

    // With the answer on hold, only the question may have reached the host; the show call must
    // follow the release.
    void toggleWaitsForTheVisibilityAnswer()
    {
        test::ScriptedHost host;
        host.answers[QStringLiteral("isMainWindowShow")] = {false, {}, true};
        ChannelManager().toggleMainWindow();
        settle();
        QCOMPARE(host.methods(), QStringList{QStringLiteral("isMainWindowShow")});
        host.release();
        QTRY_COMPARE(host.calls.size(), 2);
    }

    // Pins the order of a hide: delay, call to the host, host's answer, image cache release, task
    // done. Each stage is stopped by hand, so a step that moves ahead of its turn fails a check.
    void hideWaits200msThenCompletesAfterTheHostAnswers()
    {
        test::ScriptedHost host;
        host.answers[QStringLiteral("showMainWindow")] = {{}, {}, true};
        ManualDelay delay;
        delay.install();
        const int releasedBefore = g_imageCacheReleases;

        QCoro::Task<void> hide = ChannelManager().hideMainWindow();
        settle();
        QCOMPARE(delay.requested, QList<std::chrono::milliseconds>{200ms});
        QVERIFY(host.calls.isEmpty()); // nothing before the delay has passed

        delay.fireAll();
        settle();
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, QStringLiteral("showMainWindow"));
        QCOMPARE(host.calls[0].second, QVariant(false));
        QVERIFY(!hide.isReady()); // the host has not answered yet
        QCOMPARE(g_imageCacheReleases, releasedBefore);

        host.release();
        QVERIFY(finishes(hide));
        QCOMPARE(g_imageCacheReleases, releasedBefore + 1); // released once the window is gone
    }

    // A refusal must surface as a failure of the task and must skip the cache release, since the
    // window may still be on screen.
    void hideFailsWhenTheHostRefuses()
    {
        test::ScriptedHost host;
        host.answers[QStringLiteral("showMainWindow")] = {{}, QStringLiteral("no window"), false};
        ManualDelay delay;
        delay.install();
        const int releasedBefore = g_imageCacheReleases;
        QCoro::Task<void> hide = ChannelManager().hideMainWindow();
        settle();
        delay.fireAll();
        const auto outcome = test::outcomeOf(std::move(hide));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.errorText().contains(QStringLiteral("no window")));
        QCOMPARE(g_imageCacheReleases, releasedBefore);
    }

    // The host reports trouble as the text of a successful answer: empty text or no value means
    // success, other text is passed on unchanged. A value that is not text, such as true, becomes
    // a fixed message naming the method.
    void fileListAnswers_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("expected");
        const QVariant paths = QStringList{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b c.txt")};
        const QVariant dir = QStringLiteral("/tmp/received");
        const QString copy = QStringLiteral("setCopyFileListOnClipboard");
        const QString cut = QStringLiteral("setCutDirectoryOnClipboard");
        QTest::newRow("copy, empty text") << copy << paths << QVariant(QString()) << QString();
        QTest::newRow("copy, no answer counts as success") << copy << paths << QVariant() << QString();
        QTest::newRow("copy, error text returned")
            << copy << paths << QVariant(QStringLiteral("disk gone")) << QStringLiteral("disk gone");
        QTest::newRow("copy, non-text answer is an error")
            << copy << paths << QVariant(true)
            << QStringLiteral("The host window gave an unexpected answer to setCopyFileListOnClipboard.");
        QTest::newRow("cut, no answer counts as success") << cut << dir << QVariant() << QString();
        QTest::newRow("cut, error text returned")
            << cut << dir << QVariant(QStringLiteral("empty")) << QStringLiteral("empty");
    }
    void fileListAnswers()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QVariant, answer);
        QFETCH(QString, expected);
        test::ScriptedHost host;
        host.answers[method] = {answer, {}, false};
        ChannelManager channel;
        const auto outcome = test::outcomeOf(
            method == QLatin1String("setCopyFileListOnClipboard")
                ? channel.setCopyFileListOnClipboard(argument.toStringList())
                : channel.setCutDirectoryOnClipboard(argument.toString()));
        QCOMPARE(outcome.errorText(), QString());
        // An optional is compared, so a task that never finished fails here too: its value is
        // nullopt, which differs from an empty string.
        QCOMPARE(outcome.value, std::optional<QString>(expected));
        QCOMPARE(host.calls.size(), 1);
        QCOMPARE(host.calls[0].first, method);
        QCOMPARE(host.calls[0].second, argument);
    }

    // A list is expected rather than a bool, so the number of callbacks is checked as well: {true}
    // is one call with true, {} is no call at all.
    void confirmExit_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QList<bool>>("callbackGot");
        QTest::newRow("yes") << QVariant(true) << std::optional<QString>() << QList<bool>{true};
        QTest::newRow("no") << QVariant(false) << std::optional<QString>() << QList<bool>{false};
        QTest::newRow("text answer: no callback")
            << QVariant(QStringLiteral("true")) << std::optional<QString>() << QList<bool>{};
        QTest::newRow("no answer: no callback") << QVariant() << std::optional<QString>() << QList<bool>{};
        QTest::newRow("error: no callback")
            << QVariant() << std::optional<QString>(QStringLiteral("dialog failed")) << QList<bool>{};
    }
    void confirmExit()
    {
        QFETCH(QVariant, answer);
        QFETCH(std::optional<QString>, error);
        QFETCH(QList<bool>, callbackGot);
        test::ScriptedHost host;
        host.answers[QStringLiteral("confirmExit")] = {answer, error, false};
        QList<bool> got;
        ChannelManager().confirmExit([&got](bool exit) { got.append(exit); });
        QTRY_COMPARE(host.calls.size(), 1);
        // Gives a wrong callback time to arrive. Without it the rows that expect no callback could
        // pass before the answer had been handled.
        settle();
        QCOMPARE(got, callbackGot);
    }

    // The answer is both held and an error, so one test covers the wait and the ending: pending
    // until release(), then finished without a failure.
    void pasteCompletesWithTheAnswerAndSwallowsErrors()
    {
        test::ScriptedHost host;
        host.answers[QStringLiteral("pasteCurrentContext")] = {{}, QStringLiteral("no target"), true};
        QCoro::Task<void> paste = ChannelManager().pasteCurrentContext();
        settle();
        QCOMPARE(host.methods(), QStringList{QStringLiteral("pasteCurrentContext")});
        QVERIFY(!paste.isReady());
        host.release();
        const auto outcome = test::outcomeOf(std::move(paste));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorText(), QString()); // the error answer is only logged
    }

    void exitSendsExit()
    {
        test::ScriptedHost host;
        ChannelManager().exit();
        QTRY_COMPARE(host.methods(), QStringList{QStringLiteral("exit")});
    }

    // No host is created here, and the destructor of each earlier ScriptedHost has removed its
    // handler. Unlike error text from a host, this arrives as a failure of the task.
    void noHostIsAChannelError()
    {
        const auto outcome =
            test::outcomeOf(ChannelManager().setCopyFileListOnClipboard({QStringLiteral("/a")}));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.errorText().startsWith(QStringLiteral("noHandler")));
    }
};

// The environment is prepared before the application object exists, so Qt starts up inside it. No
// widgets are used, so QCoreApplication is enough.
int main(int argc, char *argv[])
{
    tallybird::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    TestChannelManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_channel_manager.moc"

// AppSettingsManager over a fake of its core calls: load, the 2-second poll's notify rules,
// save and failures. The poll timer is replaced by one the test ticks by hand.

#include "app_settings_manager.h"
#include "fake_settings_core.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace tallybird;
using tallybird::test::FakeSettingsCore;

namespace {

// Drives an AppSettingsManager over a FakeSettingsCore and checks the settings it holds, its error
// text and its signals. Each test gets a fresh pair, with the core already storing record(1500)
// while the manager starts from a default of 1000, so a successful load shows up as a change. The
// manager hands its poll function to a callback that keeps it in tick. A test awaits the manager's
// init(), calls tick() where a timer would fire, then settle() so the work can finish before the
// checks.
AppSettings record(std::uint32_t capacity)
{
    AppSettings s;
    // save() is given only a history size, so the whole-record comparison after it shows whether
    // this text and the number below survived.
    s.carriedText = "carried \xe2\x9c\x93";
    s.carriedNumber = -42;
    s.maxHistoryItems = capacity;
    ClientEntry peer;
    peer.clientId = "peer-1";
    peer.name = "Laptop";
    peer.lanPort = 5000;
    peer.status = ClientStatus::lan;
    // The poll test indexes knownClients[0], so the record needs at least this one entry.
    s.knownClients = {peer};
    return s;
}

} // namespace

class TestAppSettingsManager : public QObject
{
    Q_OBJECT

    FakeSettingsCore *core = nullptr;
    std::unique_ptr<AppSettingsManager> manager;
    std::function<void()> tick;
    std::chrono::milliseconds period{0};

    // Runs the manager's fire-and-forget work until the event loop is idle.
    static void settle() { QCoreApplication::processEvents(); }

private slots:
    void init()
    {
        core = new FakeSettingsCore;
        core->stored = record(1500);
        // Drops the function left by the previous test's manager, which is already destroyed;
        // otherwise QVERIFY(tick) could pass on a stale one.
        tick = {};
        manager = std::make_unique<AppSettingsManager>(
            *core, [this](std::chrono::milliseconds p, std::function<void()> t) {
                period = p;
                tick = std::move(t);
            });
    }
    void cleanup()
    {
        // The manager was built on *core, so it has to go before the core is deleted.
        manager.reset();
        delete core;
    }

    void startsWithTheDefaultRecordAndNoCoreCall()
    {
        QCOMPARE(manager->settings().maxHistoryItems, 1000u);
        QVERIFY(manager->settings().knownClients.empty());
        QVERIFY(!manager->saving());
        QVERIFY(manager->errorText().isEmpty());
        QCOMPARE(core->getCalls, 0);
    }

    void initLoadsThenPollsEveryTwoSeconds()
    {
        QSignalSpy changed(manager.get(), &AppSettingsManager::settingsChanged);
        QCoro::waitFor(manager->init());
        QCOMPARE(manager->settings(), record(1500));
        QCOMPARE(changed.size(), 1);
        QVERIFY(tick);
        QCOMPARE(period, std::chrono::milliseconds(2000));

        tick(); // unchanged: nobody is told
        settle();
        // One read from init() and one from the tick. This proves the poll reached the core, so
        // the unchanged signal count below is not just a skipped poll.
        QCOMPARE(core->getCalls, 2);
        QCOMPARE(changed.size(), 1);

        core->stored.maxHistoryItems = 3000; // changed elsewhere
        tick();
        settle();
        QCOMPARE(manager->settings().maxHistoryItems, 3000u);
        QCOMPARE(changed.size(), 2);

        // The history size stays at 3000 on both sides, so only a comparison that goes into the
        // client entries can notice this.
        core->stored.knownClients[0].name = "Renamed"; // a difference deep in the client list
        tick();
        settle();
        QCOMPARE(manager->settings().knownClients[0].name, std::string("Renamed"));
        QCOMPARE(changed.size(), 3);
    }

    void failedLoadKeepsTheDefaultAndShowsTheError()
    {
        core->getFails = true;
        QSignalSpy changed(manager.get(), &AppSettingsManager::errorTextChanged);
        QCoro::waitFor(manager->init());
        QCOMPARE(manager->errorText(), QStringLiteral("CoreLibError(settings unavailable)"));
        QCOMPARE(manager->settings().maxHistoryItems, 1000u);
        QCOMPARE(changed.size(), 1);
        QVERIFY(tick); // polling starts all the same

        tick(); // a failed poll is silent
        settle();
        // Still 1: the failed poll neither announces the message again nor clears the one from
        // init().
        QCOMPARE(changed.size(), 1);
        QCOMPARE(manager->errorText(), QStringLiteral("CoreLibError(settings unavailable)"));

        core->getFails = false;
        QCoro::waitFor(manager->refresh());
        QVERIFY(manager->errorText().isEmpty());
        QCOMPARE(manager->settings(), record(1500));
    }

    void saveSendsTheOtherFieldsUnchanged()
    {
        QCoro::waitFor(manager->init());
        // Both spies are made after init(), so the signals of the first load are not counted.
        QSignalSpy changed(manager.get(), &AppSettingsManager::savingChanged);
        QSignalSpy stored(manager.get(), &AppSettingsManager::settingsChanged);
        QCoro::waitFor(manager->save(500));
        QCOMPARE(core->saved.size(), size_t(1));
        AppSettings expected = record(1500);
        expected.maxHistoryItems = 500;
        QCOMPARE(core->saved[0], expected);
        QCOMPARE(manager->settings(), expected);
        QVERIFY(!manager->saving());
        QCOMPARE(changed.size(), 2); // saving on, saving off
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        QCOMPARE(changed.at(1).at(0).toBool(), false);
        QCOMPARE(stored.size(), 1);
    }

    void pollsAreSkippedWhileASaveIsInFlight()
    {
        QCoro::waitFor(manager->init());
        core->holdSaves = true;
        // The task is kept rather than awaited, so the test can act while the save is pending;
        // saving() is already true when save() returns.
        auto saving = manager->save(2500);
        QVERIFY(manager->saving());
        core->stored.maxHistoryItems = 9000; // would be picked up by a poll
        const int callsBefore = core->getCalls;
        tick();
        settle();
        // An equal count shows the poll is dropped before it asks the core, not that its answer of
        // 9000 is thrown away.
        QCOMPARE(core->getCalls, callsBefore);
        QCOMPARE(manager->settings().maxHistoryItems, 1500u);

        // The release must come before the wait, since the held save cannot finish without it.
        core->releaseSaves();
        QCoro::waitFor(saving);
        QVERIFY(!manager->saving());
        QCOMPARE(manager->settings().maxHistoryItems, 2500u);
    }

    void failedSaveKeepsTheSettingsUntilAChangedPoll()
    {
        QCoro::waitFor(manager->init());
        core->saveFails = true;
        QCoro::waitFor(manager->save(700));
        QVERIFY(!manager->saving());
        QCOMPARE(manager->errorText(), QStringLiteral("CoreLibPanic(disk full)"));
        QCOMPARE(manager->settings().maxHistoryItems, 1500u);

        tick(); // same settings: the error stays
        settle();
        QCOMPARE(manager->errorText(), QStringLiteral("CoreLibPanic(disk full)"));

        // 800 differs from both the 1500 still held and the refused 700, so the last check can
        // pass only through this poll.
        core->stored.maxHistoryItems = 800;
        tick();
        settle();
        QVERIFY(manager->errorText().isEmpty());
        QCOMPARE(manager->settings().maxHistoryItems, 800u);
    }
};

QTEST_GUILESS_MAIN(TestAppSettingsManager)
#include "tst_app_settings_manager.moc"

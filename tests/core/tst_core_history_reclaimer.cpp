// The background freeing's thread: after a wake it runs steps until one says nothing is left
// (the first after the wake's delay), a wake while it works makes it run again, waitIdle()
// reports the end, and stop() ends it at once, also during a long delay.

#include "history_reclaimer.h"

#include <QTest>

#include <atomic>
#include <chrono>

using namespace tallybird::core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CoreHistoryReclaimerTest : public QObject
{
    Q_OBJECT

private slots:
    void runsStepsUntilDoneAndStopsAtOnce()
    {
        HistoryReclaimer reclaimer;
        std::atomic<int> left{5};
        std::atomic<int> steps{0};
        reclaimer.start([&] {
            ++steps;
            return --left > 0;
        });
        QCOMPARE(steps.load(), 0); // nothing before a wake

        const auto woken = Clock::now();
        reclaimer.wake(50ms);
        QVERIFY(reclaimer.waitIdle(5s));
        QVERIFY(Clock::now() - woken >= 50ms);
        QCOMPARE(steps.load(), 5);

        left = 3; // more work: runs again
        reclaimer.wake();
        QVERIFY(reclaimer.waitIdle(5s));
        QCOMPARE(steps.load(), 8);

        // A wake with a delay of an hour: stop() ends the wait at once and no step ran.
        left = 1;
        reclaimer.wake(std::chrono::hours(1));
        QVERIFY(!reclaimer.waitIdle(50ms));
        const auto stopping = Clock::now();
        reclaimer.stop();
        QVERIFY(Clock::now() - stopping < 2s);
        QCOMPARE(steps.load(), 8);
        reclaimer.stop();
    }
};

QTEST_APPLESS_MAIN(CoreHistoryReclaimerTest)
#include "tst_core_history_reclaimer.moc"

// The core's periodic task (the hourly age limit runs on it): it runs at its period, and
// stop() ends it at once, also in the middle of a long wait, leaving no thread behind.

#include "periodic_task.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tallybird::core;
using namespace std::chrono_literals;

class CorePeriodicTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void runsAtItsPeriodAndStopsAtOnce()
    {
        PeriodicTask task;
        std::atomic<int> runs{0};
        task.start(20ms, [&] { ++runs; });
        QVERIFY(task.running());
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (runs < 3 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        QVERIFY(runs >= 3);
        task.stop();
        QVERIFY(!task.running());
        const int after = runs;
        std::this_thread::sleep_for(80ms);
        QCOMPARE(runs.load(), after); // nothing runs after stop()

        // A wait of an hour ends with stop(), and the task never ran; a second stop is harmless.
        std::atomic<int> hourly{0};
        task.start(std::chrono::hours(1), [&] { ++hourly; });
        const auto start = std::chrono::steady_clock::now();
        task.stop();
        task.stop();
        QVERIFY(std::chrono::steady_clock::now() - start < 2s);
        QCOMPARE(hourly.load(), 0);

        // Started again, it runs again.
        task.start(10ms, [&] { ++hourly; });
        const auto again = std::chrono::steady_clock::now() + 5s;
        while (hourly == 0 && std::chrono::steady_clock::now() < again)
            std::this_thread::sleep_for(5ms);
        QVERIFY(hourly > 0);
    }
};

QTEST_GUILESS_MAIN(CorePeriodicTaskTest)
#include "tst_core_periodic_task.moc"

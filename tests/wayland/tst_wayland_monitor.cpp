// The core's Wayland clipboard monitor against a real compositor, with wl-copy as the foreign
// client and no window of ours at all: the selection present at start is not a change, each
// later copy is one notice, a cleared clipboard is reported as such, and stop is prompt.

#include "test_env.h"
#include "wayland_clipboard_monitor.h"
#include "wayland_session.h"

#include <QElapsedTimer>
#include <QTest>

#include <mutex>

using namespace tallybird;

class WaylandMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::isolateEnvironment();
        TALLYBIRD_USE_TEST_COMPOSITOR();
    }
    void copiesWithoutFocusAreReportedOnce();
};

void WaylandMonitorTest::copiesWithoutFocusAreReportedOnce()
{
    QVERIFY(!test::runWlClipboard("wl-copy", {"there before the monitor"}).isNull());

    std::mutex mutex;
    std::vector<std::string> notices, errors;
    const auto count = [&] { std::lock_guard l(mutex); return notices.size(); };
    core::WaylandClipboardMonitor monitor;
    monitor.start([&](const std::string &n) { std::lock_guard l(mutex); notices.push_back(n); },
                  [&](const std::string &e) { std::lock_guard l(mutex); errors.push_back(e); });
    QTest::qWait(300); // bound and told the state at start

    QVERIFY(!test::runWlClipboard("wl-copy", {"first"}).isNull());
    QTRY_COMPARE(count(), std::size_t(1));
    QVERIFY(!test::runWlClipboard("wl-copy", {"--type", "image/png"}, QByteArray(64, 'p')).isNull());
    QTRY_COMPARE(count(), std::size_t(2));
    QVERIFY(!test::runWlClipboard("wl-copy", {"--clear"}).isNull());
    QTRY_COMPARE(count(), std::size_t(3));
    QTest::qWait(300);

    QElapsedTimer stopping;
    stopping.start();
    monitor.stop();
    QVERIFY2(stopping.elapsed() < 2000, "stop waited for an event instead of being woken");

    std::lock_guard l(mutex);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
    QCOMPARE(notices, (std::vector<std::string>{"1 offer", "2 offer", "3 none"}));
}

QTEST_GUILESS_MAIN(WaylandMonitorTest)
#include "tst_wayland_monitor.moc"

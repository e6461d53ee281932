// The clipboard monitor through the real core (CoreLib, in-process) on the test run's X
// display: each copy by a foreign client (xclip) is one stream item, and stop ends the stream
// promptly.

#include "history_test_support.h"

#include "test_env.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace tallybird;
using namespace tallybird::test;

namespace {

// xclip -quiet stays in the foreground as the clipboard owner until another client takes the
// selection; it is ended by its PID.
std::unique_ptr<QProcess> copyWithXclip(const QByteArray &text)
{
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("xclip"), {"-quiet", "-selection", "clipboard", "-i"});
    if (!p->waitForStarted())
        return nullptr;
    p->write(text);
    p->closeWriteChannel();
    return p;
}

} // namespace

class CoreMonitorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!qgetenv("DISPLAY").isEmpty(), "the x11 tests need DISPLAY");
        isolateEnvironment();
        QCoro::waitFor(CoreLib::init());
    }

    void foreignCopiesGiveOneItemEachAndStopIsPrompt()
    {
        Recorder<std::string> m;
        m.attach(CoreLib::instance().startClipboardMonitor());
        settle(300); // the monitor thread subscribes to the selection

        auto first = copyWithXclip("first copy");
        QVERIFY(first);
        QVERIFY(m.waitFor(1));
        auto second = copyWithXclip("second copy");
        QVERIFY(second);
        QVERIFY(m.waitFor(2));
        settle(500);
        QCOMPARE(m.items.size(), std::size_t(2));
        QVERIFY(!m.ended);

        // Each item names the change, the new owner's window and the time it took the
        // selection: two xclips are two owners, the later one took it later.
        struct Notice
        {
            unsigned long long sequence = 0, owner = 0, time = 0;
        };
        std::vector<Notice> notices;
        for (const std::string &item : m.items) {
            const QStringList fields = QString::fromStdString(item).split(u' ');
            QCOMPARE(fields.size(), 3);
            Notice n;
            bool ok[3];
            n.sequence = fields[0].toULongLong(&ok[0]);
            n.owner = fields[1].toULongLong(&ok[1]);
            n.time = fields[2].toULongLong(&ok[2]);
            QVERIFY(ok[0] && ok[1] && ok[2]);
            notices.push_back(n);
        }
        QCOMPARE(notices[0].sequence + 1, notices[1].sequence);
        QVERIFY(notices[0].owner != 0 && notices[1].owner != 0);
        QVERIFY(notices[0].owner != notices[1].owner);
        QVERIFY(notices[0].time != 0 && notices[0].time <= notices[1].time);

        QElapsedTimer t;
        t.start();
        QVERIFY(QCoro::waitFor(CoreLib::instance().stopClipboardMonitor()));
        QVERIFY(waitUntil([&] { return m.ended; }, 2000));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(m.error.empty());

        // Nothing more after the stop, even when the clipboard changes.
        for (auto *p : {first.get(), second.get()}) {
            p->kill();
            p->waitForFinished();
        }
        auto third = copyWithXclip("third copy");
        settle(300);
        QCOMPARE(m.items.size(), std::size_t(2));
        third->kill();
        third->waitForFinished();
    }

    // A second start replaces the first stream, which is closed without an error.
    void restartReplacesTheStream()
    {
        Recorder<std::string> a;
        a.attach(CoreLib::instance().startClipboardMonitor());
        settle(200);
        Recorder<std::string> b;
        b.attach(CoreLib::instance().startClipboardMonitor());
        QVERIFY(waitUntil([&] { return a.ended; }));
        QVERIFY(a.error.empty());
        settle(200);
        auto copy = copyWithXclip("after restart");
        QVERIFY(b.waitFor(1));
        QCOMPARE(a.items.size(), std::size_t(0));
        QVERIFY(QCoro::waitFor(CoreLib::instance().stopClipboardMonitor()));
        QVERIFY(waitUntil([&] { return b.ended; }));
        copy->kill();
        copy->waitForFinished();
    }
};

QTEST_GUILESS_MAIN(CoreMonitorTest)
#include "tst_core_monitor.moc"

// Bridge benchmarks, run on demand (not part of the test suite):
//  1. Round trip of getAppSettings through the whole path (encode, dispatch, core thread,
//     post, UI loop, decode) against a bare cross-thread queued round trip in Qt measured in
//     the same run. Target: median within 3x.
//  2. Decoding a ClipboardListBatch of 1,000 entries of 1 KiB each against memcpy of the same
//     bytes. Target: within 4x.

#include "core_lib.h"
#include "core_lib_reader.h"
#include "formats.h"
#include "records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tallybird;

namespace {

// Times the bridge to the core against plain Qt and a plain memory copy. main starts one coroutine
// from the event loop; it initialises the core, runs the core trips, then the baseline trips on
// the same thread, and decodeBench last. Each part collects microsecond samples in a vector, which
// stats reduces and print shows as one row. A missed target shows only in the printed ratio; the
// exit code turns to 1 only when an exception is caught.
struct Stats
{
    double median, p99, min;
};

// Takes its own copy because it sorts. v must hold at least one value. With 300 samples the median
// is element 150, the upper of the two middle ones, and p99 is element 297.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99))],
            v.front()};
}

void print(const char *name, const Stats &s, const char *unit)
{
    std::printf("  %-34s median %9.2f %s   p99 %9.2f %s   min %9.2f %s\n", name, s.median, unit,
                s.p99, unit, s.min, unit);
}

// Baseline: the UI thread asks a worker thread for a value through a queued call and gets the
// answer back through another queued call, as plain Qt code would.
class Echo : public QObject
{
public:
    // Both hops are queued, so done runs from the event loop of replyTo's thread, never inside
    // this call. replyTo must stay alive until then.
    void ask(QObject *replyTo, std::function<void()> done)
    {
        QMetaObject::invokeMethod(
            this,
            [replyTo, done = std::move(done)] {
                QMetaObject::invokeMethod(replyTo, done, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
};

// Awaits each call before starting the next, so a sample is the latency of a single call with no
// others from this loop in flight.
QCoro::Task<std::vector<double>> coreRoundTrips(int n)
{
    std::vector<double> out;
    out.reserve(std::size_t(n));
    QElapsedTimer t;
    for (int i = 0; i < n; ++i) {
        t.start();
        const AppSettings s = co_await CoreLib::instance().getAppSettings();
        out.push_back(double(t.nsecsElapsed()) / 1000.0);
        if (s.maxHistoryItems == 0)
            std::printf("unexpected settings\n");
    }
    co_return out;
}

std::vector<double> baselineRoundTrips(int n)
{
    QThread worker;
    Echo echo;
    echo.moveToThread(&worker);
    worker.start();
    QObject receiver;
    std::vector<double> out;
    out.reserve(std::size_t(n));
    QElapsedTimer t;
    QEventLoop loop;
    std::function<void()> next;
    // next and the reply callback call each other, yet the stack does not grow: each reply arrives
    // as a fresh event. Capturing locals by reference works because loop.exec() returns only after
    // the last reply.
    next = [&] {
        if (int(out.size()) == n) {
            loop.quit();
            return;
        }
        t.start();
        echo.ask(&receiver, [&] {
            out.push_back(double(t.nsecsElapsed()) / 1000.0);
            next();
        });
    };
    // Started from inside the loop, since a quit() issued before exec() would have no effect, as
    // would happen with n = 0.
    QTimer::singleShot(0, next);
    loop.exec();
    // The thread must have finished before echo and worker are destroyed at the end of the scope.
    worker.quit();
    worker.wait();
    return out;
}

void decodeBench()
{
    ClipboardListBatch batch;
    batch.reset = true;
    for (int i = 0; i < 1000; ++i) {
        ClipboardListItem item;
        item.id = QByteArray::number(i).rightJustified(32, '0').toStdString();
        item.format = std::string(formats::formatName(formats::Format::plainText));
        item.data.assign(1024, std::uint8_t('a' + i % 26));
        batch.items.push_back(std::move(item));
    }
    wire::VectorWriter w;
    w.writeU8(0);
    wire::encode(w, batch);
    const QByteArray reply(reinterpret_cast<const char *>(w.bytes().data()),
                           qsizetype(w.bytes().size()));
    // Allocated once up front, so the copy samples hold no allocation, while the decode samples
    // include building the entries.
    std::vector<char> target(std::size_t(reply.size()));

    std::vector<double> decode, copy;
    QElapsedTimer t;
    for (int rep = 0; rep < 300; ++rep) {
        t.start();
        std::memcpy(target.data(), reply.constData(), target.size());
        // Keep the copy from being optimised away.
        volatile char sink = target[std::size_t(rep) % target.size()];
        (void)sink;
        copy.push_back(double(t.nsecsElapsed()) / 1000.0);

        t.start();
        const auto decoded = decodeReply<ClipboardListBatch>(reply);
        decode.push_back(double(t.nsecsElapsed()) / 1000.0);
        if (decoded.items.size() != 1000)
            std::printf("decode failed\n");
    }
    const Stats d = stats(decode), c = stats(copy);
    std::printf("\nDecoding a batch of 1,000 x 1 KiB entries (%lld bytes), 300 runs\n",
                static_cast<long long>(reply.size()));
    print("decodeReply<ClipboardListBatch>", d, "us");
    print("memcpy of the same bytes", c, "us");
    // Bytes per microsecond equal MB/s: 1,000,000 bytes in 500 us give 2000.
    std::printf("  ratio (median): %.2fx  (target <= 4x)   throughput %.0f MB/s\n",
                d.median / c.median, double(reply.size()) / d.median);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    // Must be set before CoreLib::init() runs, so that the benchmark works in a throwaway folder.
    qputenv("TALLYBIRD_DATA_DIR", data.path().toUtf8());
    const int n = argc > 1 ? std::atoi(argv[1]) : 3000;

    int code = 0;
    QTimer::singleShot(0, [&] {
        // Captures nothing and takes parameters instead: the lambda object is gone once the
        // coroutine first suspends, but parameters live in the coroutine's frame. code refers to
        // main's local, which outlives app.exec().
        [](int n, int &code) -> QCoro::Task<void> {
            try {
                co_await CoreLib::init();
                co_await coreRoundTrips(200); // warm-up
                const auto core = co_await coreRoundTrips(n);
                baselineRoundTrips(200);
                const auto base = baselineRoundTrips(n);
                const Stats c = stats(core), b = stats(base);
                std::printf("Round trip, %d calls each\n", n);
                print("getAppSettings through the core", c, "us");
                print("bare queued cross-thread trip", b, "us");
                std::printf("  ratio (median): %.2fx   ratio (p99): %.2fx   (target <= 3x)\n",
                            c.median / b.median, c.p99 / b.p99);
                decodeBench();
            } catch (const std::exception &e) {
                std::printf("benchmark failed: %s\n", e.what());
                code = 1;
            }
            QCoreApplication::exit(code);
        }(n, code);
    });
    return app.exec();
}

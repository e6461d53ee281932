// Clipboard capture under X11 (run under a display, e.g. Xvfb; needs xclip):
//
//  1. How long reading a large image blocks the UI thread: QClipboard (the baseline, a
//     blocking read on the UI thread) against our reader (a worker thread with its own X
//     connection), for a 4000x3000 PNG and a ~48 MB TIFF. A 1 ms timer on the UI loop measures
//     the longest gap while our reader works.
//  2. Copy-to-entry latency with the real core: another program (xclip) takes the clipboard;
//     time until the entry is in ClipItemManager::items. Text and the 4000x3000 PNG, 20 copies
//     each, median and max, plus the UI thread's longest blocked interval during image copies.
//  3. Resident memory of the process (app and core) after those copies: with the list hidden,
//     with the real list open at the top (its pictures decoded and painted), and, as
//     baselines, with the top three rows holding their bytes and with every loaded entry
//     holding its bytes, as the list did before.
//
//   capture_bench [--copies N] [--latency-only] [--verbose]
//
// --latency-only skips part 1; --verbose prints every copy's time and longest gap.

#include "bench_picture.h"
#include "clip_item.h"
#include "clip_item_manager.h"
#include "clip_image_cache.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "system_clipboard_x11.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <time.h>

using namespace tallybird;

namespace {

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // procfs files report no size: read them whole, not line by line up to atEnd().
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The UI loop's longest gap between 1 ms ticks while it lives. For each gap it also notes how
// much CPU the UI thread itself used meanwhile and how often it was switched out: a gap the
// thread spent running is work on the UI thread; one it spent switched out involuntarily is
// the shared machine's scheduler (other processes, or this process's own worker threads);
// one it spent waiting voluntarily is a blocking call on the UI thread.
class GapMeter
{
public:
    struct Gap
    {
        double wallMs = 0;
        double cpuMs = 0;       // the UI thread's CPU time within the gap
        long waits = 0;         // voluntary context switches within the gap
        long preemptions = 0;   // involuntary ones
    };

    GapMeter()
    {
        m_clock.start();
        m_last = sample();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(1);
    }
    double maxGapMs() const { return m_longest.wallMs; }
    // The longest gap by wall time, and the gap in which the UI thread ran longest.
    const Gap &longest() const { return m_longest; }
    const Gap &busiest() const { return m_busiest; }

private:
    struct Sample
    {
        qint64 wallNs = 0;
        qint64 cpuNs = 0;
        long voluntary = 0;
        long involuntary = 0;
    };
    Sample sample() const
    {
        Sample s;
        s.wallNs = m_clock.nsecsElapsed();
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu); // exact, unlike getrusage's tick counts
        s.cpuNs = qint64(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        s.voluntary = usage.ru_nvcsw;
        s.involuntary = usage.ru_nivcsw;
        return s;
    }
    void tick()
    {
        const Sample now = sample();
        const Gap gap{double(now.wallNs - m_last.wallNs) / 1e6, double(now.cpuNs - m_last.cpuNs) / 1e6,
                      now.voluntary - m_last.voluntary, now.involuntary - m_last.involuntary};
        if (gap.wallMs > m_longest.wallMs)
            m_longest = gap;
        if (gap.cpuMs > m_busiest.cpuMs)
            m_busiest = gap;
        m_last = now;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    Sample m_last;
    Gap m_longest;
    Gap m_busiest;
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `task` has finished; returns false on failure.
template <class T> bool run(QCoro::Task<T> &&task, std::optional<T> *out = nullptr)
{
    bool finished = false;
    bool ok = true;
    auto wrap = [](QCoro::Task<T> t, bool &fin, bool &good, std::optional<T> *o) -> QCoro::Task<void> {
        try {
            T v = co_await t;
            if (o)
                *o = std::move(v);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(failureText(e)));
            good = false;
        }
        fin = true;
    };
    auto w = wrap(std::move(task), finished, ok, out);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return ok;
}

struct Owner
{
    QProcess process;
    Owner(const QString &target, const QString &file)
    {
        process.start(QStringLiteral("xclip"),
                      {"-quiet", "-selection", "clipboard", "-t", target, "-i", file});
        process.waitForStarted(5000);
    }
    ~Owner()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

bool waitUntilOffered(SystemClipboardX11 &clipboard)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        std::optional<std::optional<ClipboardContents>> c;
        if (run(clipboard.read(), &c) && *c && !(*c)->items.empty())
            return true;
        spin(20);
    }
    return false;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void blockingComparison(const QString &dir, const char *label, const QByteArray &target,
                        const QByteArray &bytes)
{
    const QString file = dir + QStringLiteral("/image.bin");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();

    Owner owner(QString::fromLatin1(target), file);
    SystemClipboardX11 ours;
    if (!waitUntilOffered(ours)) {
        std::printf("%s: the owner did not take the clipboard\n", label);
        return;
    }

    std::vector<double> qtBlocked, ourTotal, ourGap;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray data = QGuiApplication::clipboard()->mimeData()->data(QString::fromLatin1(target));
        qtBlocked.push_back(double(t.nsecsElapsed()) / 1e6);
        if (data.size() != bytes.size())
            std::printf("  QClipboard read %lld of %lld bytes\n", qlonglong(data.size()), qlonglong(bytes.size()));
        spin(50);

        GapMeter gaps;
        spin(20);
        QElapsedTimer t2;
        t2.start();
        std::optional<std::optional<ClipboardContents>> contents;
        std::optional<std::optional<ClipItem>> item;
        const bool ok = run(ours.read(), &contents) && *contents && !(*contents)->items.empty()
            && run(ClipItem::fromReaderInfo(ReaderInfo{(*contents)->items.front()}), &item);
        ourTotal.push_back(double(t2.nsecsElapsed()) / 1e6);
        ourGap.push_back(gaps.maxGapMs());
        if (!ok || !*item || (*item)->data().size() != bytes.size())
            std::printf("  our reader did not read the whole image\n");
    }
    std::printf("%s (%.1f MB):\n", label, double(bytes.size()) / 1e6);
    std::printf("  QClipboard (baseline): UI thread blocked %.1f ms (median of 3)\n", median(qtBlocked));
    std::printf("  our reader: done after %.1f ms, longest UI gap %.1f ms (median of 3)\n",
                median(ourTotal), median(ourGap));
    std::printf("  ratio of UI blocking, ours / QClipboard: %.3f\n", median(ourGap) / median(qtBlocked));
}

void latency(const QString &dir, int copies, const QByteArray &pngBytes, bool verbose)
{
    bool inited = false;
    {
        auto init = []() -> QCoro::Task<bool> {
            co_await CoreLib::init();
            co_return true;
        };
        std::optional<bool> r;
        inited = run(init(), &r);
    }
    if (!inited) {
        std::printf("copy-to-entry: the core could not be loaded (set TALLYBIRD_CORE_DIR)\n");
        return;
    }
    ClipItemManager manager(CoreLib::instance());
    {
        auto start = [](ClipItemManager &m) -> QCoro::Task<bool> {
            co_await m.startMonitor();
            co_return true;
        };
        std::optional<bool> r;
        run(start(manager), &r);
    }
    spin(300);

    auto measure = [&](const char *label, const QString &target, ClipFormat format, auto makeBytes) {
        std::vector<double> times;
        GapMeter::Gap worst, busiest;
        for (int i = 0; i < copies; ++i) {
            const QByteArray bytes = makeBytes(i);
            // The list may hold an image without its bytes: the entry is known by its id.
            const QString id = ClipItem::idFor(format, bytes);
            const QString file = dir + QStringLiteral("/copy.bin");
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            f.close();
            QElapsedTimer t;
            t.start();
            // Starting the owner (fork and exec of xclip) blocks this thread; that is the
            // benchmark's doing, not the app's, so the gap meter starts after it. Nothing of
            // the capture can run on the UI loop before: the change notice waits for the loop.
            Owner owner(target, file);
            GapMeter gaps;
            bool arrived = false;
            while (t.elapsed() < 20000) {
                const auto &items = manager.items();
                if (!items.isEmpty() && items.front().id() == id) {
                    arrived = true;
                    break;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            }
            if (!arrived) {
                std::printf("  %s copy %d did not arrive\n", label, i);
                continue;
            }
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            // The entry arrived inside a loop turn; the meter sees that turn's length only at
            // its next tick, and the work that follows the merge (bytes let go) comes after.
            spin(100);
            if (gaps.longest().wallMs > worst.wallMs)
                worst = gaps.longest();
            if (gaps.busiest().cpuMs > busiest.cpuMs)
                busiest = gaps.busiest();
            if (verbose)
                std::printf("  %s copy %d: %.1f ms; longest UI gap %.1f ms (UI thread ran %.1f ms,"
                            " %ld waits, %ld preemptions)\n",
                            label, i, times.back(), gaps.longest().wallMs, gaps.longest().cpuMs,
                            gaps.longest().waits, gaps.longest().preemptions);
        }
        std::printf("copy-to-entry %s: median %.1f ms, max %.1f ms over %zu copies\n", label,
                    median(times), times.empty() ? 0 : *std::max_element(times.begin(), times.end()),
                    times.size());
        std::printf("  longest UI gap %.1f ms: the UI thread ran %.1f ms of it, waited %ld times,"
                    " was preempted %ld times\n",
                    worst.wallMs, worst.cpuMs, worst.waits, worst.preemptions);
        std::printf("  longest UI-thread work between two loop turns: %.1f ms (in a gap of %.1f ms)\n",
                    busiest.cpuMs, busiest.wallMs);
    };
    const long idleKiB = rssKiB();
    measure("text", QStringLiteral("UTF8_STRING"), ClipFormat::plainText,
            [](int i) { return QByteArray("bench text ") + QByteArray::number(i); });
    // The same picture each time with a counter after IEND, so each copy is a new entry.
    measure("4000x3000 PNG", QStringLiteral("image/png"), ClipFormat::png,
            [&](int i) { return pngBytes + QByteArray::number(i).rightJustified(8, '0'); });

    // Memory: the list hidden (no rows on screen); the real list open at the top, its
    // pictures decoded and painted; then, as baselines, the top three rows holding their bytes
    // (as the list did before it kept only decoded pictures) and every row holding its bytes
    // (as the list did before it let image bytes go).
    ClipListModel &model = manager.model();
    auto settle = [&](auto done) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && !done())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        spin(500);
        return rssKiB();
    };
    model.setDataWindow(-1, -1);
    const long hiddenKiB = settle([] { return true; });

    long openKiB = 0;
    int onScreen = 0;
    {
        ClipImageCache images;
        ClipListView view(model, images, {});
        view.resize(900, 800);
        view.show();
        // Done when every picture row on screen is painted from a decoded picture.
        openKiB = settle([&] {
            onScreen = int(view.visibleIndices().size());
            return onScreen > 0 && images.pendingDecodes() == 0 && model.heldImageCount() == 0
                && model.picturesReady() >= onScreen;
        });
        onScreen = int(view.visibleIndices().size());
        view.hide();
    }

    const int three = std::min(copies, 3);
    model.setDataWindow(0, three - 1);
    const long threeKiB = settle([&] { return model.heldImageCount() >= three; });
    model.setDataWindow(0, model.rowCount() - 1);
    const long allKiB = settle([&] { return model.heldImageCount() >= copies; });
    std::printf("resident after %d PNG copies (%.1f MB each): idle before %.1f MiB; list hidden %.1f MiB;"
                " list open at the top, %d pictures on screen: %.1f MiB\n",
                copies, double(pngBytes.size()) / 1e6, idleKiB / 1024.0, hiddenKiB / 1024.0, onScreen,
                openKiB / 1024.0);
    std::printf("  baselines: %d top rows holding their bytes %.1f MiB (open / that %.2f);"
                " every entry holding its bytes %.1f MiB (open / that %.2f, hidden / that %.2f)\n",
                three, threeKiB / 1024.0, double(openKiB) / double(threeKiB), allKiB / 1024.0,
                double(openKiB) / double(allKiB), double(hiddenKiB) / double(allKiB));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv); // widgets: the list is shown for the memory figures
    int copies = 20;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--copies")); i > 0 && i + 1 < args.size())
        copies = args[i + 1].toInt();
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    const bool skipReader = args.contains(QStringLiteral("--latency-only"));

    QTemporaryDir dir;
    qputenv("TALLYBIRD_DATA_DIR", (dir.path() + "/data").toUtf8());

    std::printf("generating images...\n");
    QByteArray png;
    {
        // Only the PNG's bytes stay: the memory figures below are the app's and the core's.
        const QImage photo = bench::photoLikeImage(4000, 3000);
        png = bench::encodeImage(photo, "PNG");
        if (!skipReader) {
            blockingComparison(dir.path(), "4000x3000 PNG", "image/png", png);
            const QByteArray tiff =
                bench::encodeImage(photo.convertToFormat(QImage::Format_ARGB32), "TIFF");
            if (tiff.isEmpty())
                std::printf("TIFF: no TIFF image plugin, skipped\n");
            else
                blockingComparison(dir.path(), "4000x3000 TIFF", "image/tiff", tiff);
        }
    }

    latency(dir.path(), copies, png, verbose);
    return 0;
}

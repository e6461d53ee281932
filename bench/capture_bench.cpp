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
//     with the list at the top (three rows on screen), and, as the baseline, with every
//     loaded entry holding its bytes, as the list did before it let image bytes go.
//
//   capture_bench [--copies N]

#include "clip_item.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "core_lib.h"
#include "core_lib_errors.h"
#include "system_clipboard_x11.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>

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

// The UI loop's longest gap between 1 ms ticks while it lives.
class GapMeter
{
public:
    GapMeter()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(1);
    }
    double maxGapMs() const { return double(m_maxGapNs) / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_maxGapNs = std::max(m_maxGapNs, now - m_lastNs);
        m_lastNs = now;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastNs = 0;
    qint64 m_maxGapNs = 0;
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

QImage photoLike(int w, int h)
{
    // Smooth gradients with mild noise: compresses like a photo, not like flat colour.
    QImage image(w, h, QImage::Format_RGB32);
    auto *rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = int(rng->bounded(24));
            line[x] = qRgb((x * 255 / w + n) & 255, (y * 255 / h + n) & 255, ((x + y) / 32 + n) & 255);
        }
    }
    return image;
}

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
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

void latency(const QString &dir, int copies, const QByteArray &pngBytes)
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
    ClipItemManager manager;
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
        double worstGap = 0;
        for (int i = 0; i < copies; ++i) {
            const QByteArray bytes = makeBytes(i);
            // The list may hold an image without its bytes: the entry is known by its id.
            const QString id = ClipItem::_getID(format, bytes);
            const QString file = dir + QStringLiteral("/copy.bin");
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            f.close();
            GapMeter gaps;
            QElapsedTimer t;
            t.start();
            Owner owner(target, file);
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
            worstGap = std::max(worstGap, gaps.maxGapMs());
        }
        std::printf("copy-to-entry %s: median %.1f ms, max %.1f ms over %zu copies; longest UI gap %.1f ms\n",
                    label, median(times), times.empty() ? 0 : *std::max_element(times.begin(), times.end()),
                    times.size(), worstGap);
    };
    const long idleKiB = rssKiB();
    measure("text", QStringLiteral("UTF8_STRING"), ClipFormat::plainText,
            [](int i) { return QByteArray("bench text ") + QByteArray::number(i); });
    // The same picture each time with a counter after IEND, so each copy is a new entry.
    measure("4000x3000 PNG", QStringLiteral("image/png"), ClipFormat::png,
            [&](int i) { return pngBytes + QByteArray::number(i).rightJustified(8, '0'); });

    // Memory: the list hidden (no rows on screen), then at the top with three rows on screen,
    // then every row held (the baseline: the list kept every loaded entry's bytes).
    ClipListModel &model = manager.model();
    auto settle = [&](int window) {
        // Waits until the bytes the window wants are back (or 10 s passed).
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && model.heldImageCount() < window)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        spin(500);
        return rssKiB();
    };
    model.setDataWindow(-1, -1);
    const long hiddenKiB = settle(0);
    model.setDataWindow(0, 2);
    const long topKiB = settle(std::min<int>(copies, 3 + ClipListModel::kDataMargin));
    model.setDataWindow(0, model.rowCount() - 1);
    const long allKiB = settle(copies);
    std::printf("resident after %d PNG copies (%.1f MB each): idle before %.1f MiB; list hidden %.1f MiB,"
                " list at the top %.1f MiB (%d images held); every entry held (baseline) %.1f MiB;"
                " hidden / baseline %.2f, top / baseline %.2f\n",
                copies, double(pngBytes.size()) / 1e6, idleKiB / 1024.0, hiddenKiB / 1024.0,
                topKiB / 1024.0, std::min<int>(copies, 3 + ClipListModel::kDataMargin),
                allKiB / 1024.0, double(hiddenKiB) / double(allKiB), double(topKiB) / double(allKiB));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int copies = 20;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--copies")); i > 0 && i + 1 < args.size())
        copies = args[i + 1].toInt();

    QTemporaryDir dir;
    qputenv("TALLYBIRD_DATA_DIR", (dir.path() + "/data").toUtf8());

    std::printf("generating images...\n");
    QByteArray png;
    {
        // Only the PNG's bytes stay: the memory figures below are the app's and the core's.
        const QImage photo = photoLike(4000, 3000);
        png = encode(photo, "PNG");
        const QByteArray tiff = encode(photo.convertToFormat(QImage::Format_ARGB32), "TIFF");
        blockingComparison(dir.path(), "4000x3000 PNG", "image/png", png);
        if (tiff.isEmpty())
            std::printf("TIFF: no TIFF image plugin, skipped\n");
        else
            blockingComparison(dir.path(), "4000x3000 TIFF", "image/tiff", tiff);
    }

    latency(dir.path(), copies, png);
    return 0;
}

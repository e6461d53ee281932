// The history list under X11 with the real core: time from the show request to the list's
// first painted frame; paint time per frame while paging with the next-page binding and then
// while scrolling a viewport at a time from top to bottom through the whole history (median,
// p99); resident memory with the list shown at the top (idle) and after reaching the bottom.
// The baseline for paint times is the paint time of an empty list's frame, for memory the
// idle figure, both measured in the same run.
//
//   list_bench [--mixed] [entries]
//
// Default: 100,000 entries of dictionary-word text (needs wamerican) from 20 B to 4 KiB.
// --mixed: text, file lists and pictures as the clipboard brings them (default 10,000).
// Needs a display and TALLYBIRD_CORE_DIR.

#include "clip_image_cache.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "core_lib.h"
#include "core_lib_api.h"
#include "keyboard_state_filter.h"
#include "word_corpus.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>

#include <malloc.h>
#include <vector>

using namespace tallybird;

namespace {

// Paint time of every frame of one widget: the filter runs the paint itself, timed.
class PaintTimer : public QObject
{
public:
    std::vector<double> ms;
    std::optional<qint64> firstPaintEndNs;
    QElapsedTimer *clock = nullptr;
    bool recording = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(watched, event);
        const double took = t.nsecsElapsed() / 1e6;
        m_inside = false;
        if (recording)
            ms.push_back(took);
        if (!firstPaintEndNs && clock)
            firstPaintEndNs = clock->nsecsElapsed();
        return true;
    }

private:
    bool m_inside = false;
};

// The UI thread's stalls: a precise 2 ms timer notes how long each tick came after the
// previous one (layout, batches and painting all run on that thread).
class StallMonitor : public QObject
{
public:
    std::vector<double> gapsMs;

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            gapsMs.push_back(double(now - m_last) / 1e6);
            m_last = now;
        });
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

template <class T> std::optional<T> run(QCoro::Task<T> task)
{
    std::optional<T> out;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> &o, bool &d) -> QCoro::Task<void> {
        try {
            o = co_await t;
        } catch (const std::exception &e) {
            std::printf("failed: %s\n", e.what());
        }
        d = true;
    }(std::move(task), out, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return out;
}

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray picture(int n)
{
    static const QSize sizes[] = {{64, 48}, {320, 200}, {640, 480}, {200, 600}, {1024, 160}};
    const QSize size = sizes[n % 5];
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 120, 200));
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(n)); // unique bytes per entry
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Text entry n of the text-only history: sizes log-uniform between 20 B and 4 KiB.
ClipboardListItem textRecord(bench::WordText &words)
{
    const std::string text = words.text(words.logUniformSize(20.0, 4096.0));
    ClipItem item(ClipFormat::plainText, {}, false, false,
                  QByteArray(text.data(), qsizetype(text.size())));
    return item.toListItem();
}

ClipboardListItem mixedRecord(int n)
{
    ClipFormat format = ClipFormat::plainText;
    QByteArray data;
    if (n % 10 == 0) {
        format = ClipFormat::png;
        data = picture(n);
    } else if (n % 10 <= 2) {
        format = ClipFormat::fileList;
        for (int k = 0; k <= n % 3; ++k)
            data += "file:///home/bench/project/dir" + QByteArray::number(n) + "/file" +
                    QByteArray::number(k) + ".txt\r\n";
    } else {
        for (int k = 0; k <= n % 7; ++k)
            data += "Entry " + QByteArray::number(n) + " line " + QByteArray::number(k) +
                    ": the quick brown fox jumps over the lazy dog\n";
    }
    ClipItem item(format, {}, false, false, data);
    return item.toListItem();
}


// Fills the history through addClipItemToList with several calls in flight, oldest first, so
// that the first record ends up on top.
void fill(const std::function<ClipboardListItem(int)> &record, int entries)
{
    constexpr int kInFlight = 16;
    int next = entries - 1, inFlight = 0, done = 0;
    QEventLoop loop;
    std::function<void()> launch;
    auto one = [&](ClipboardListItem item) -> QCoro::Task<void> {
        try {
            if (!co_await CoreLib::instance().addClipItemToList(std::move(item)))
                std::printf("an entry was refused\n");
        } catch (const std::exception &e) {
            std::printf("insert failed: %s\n", e.what());
        }
        --inFlight;
        ++done;
        launch();
    };
    launch = [&] {
        while (inFlight < kInFlight && next >= 0) {
            ++inFlight;
            one(record(next--));
        }
        if (done == entries)
            loop.quit();
    };
    QTimer::singleShot(0, &loop, [&] { launch(); });
    loop.exec();
}

// Runs events until `done` answers true or `ms` have passed; false on timeout.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void printFrames(const char *what, const std::vector<double> &ms, double emptyMedian)
{
    std::printf("  paint per frame %s: median %.2f ms, p99 %.2f ms, max %.2f ms over %zu frames"
                "   (targets < 8, p99 < 16); median / empty frame: %.1f\n",
                what, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size(),
                emptyMedian > 0 ? percentile(ms, 0.5) / emptyMedian : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    // The history lives on tmpfs where there is one: the fill is not what is measured.
    QTemporaryDir data(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/tallybird-list-bench-XXXXXX")
                                                 : QDir::tempPath() + "/tallybird-list-bench-XXXXXX");
    qputenv("TALLYBIRD_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool mixed = args.removeAll(QStringLiteral("--mixed")) > 0;
    const int entries = !args.isEmpty() ? args.first().toInt() : mixed ? 10000 : 100000;
    if (entries <= 0) {
        std::printf("usage: list_bench [--mixed] [entries]\n");
        return 2;
    }

    if (!run([]() -> QCoro::Task<bool> {
            co_await CoreLib::init();
            co_return true;
        }())) {
        std::printf("the core could not be loaded (set TALLYBIRD_CORE_DIR)\n");
        return 1;
    }
    run([](int n) -> QCoro::Task<bool> {
        AppSettings s = co_await CoreLib::instance().getAppSettings();
        s.maxHistoryItems = std::uint32_t(n + 100);
        co_await CoreLib::instance().saveAppSettings(s);
        co_return true;
    }(entries));

    QElapsedTimer filling;
    filling.start();
    if (mixed) {
        fill(mixedRecord, entries);
    } else {
        // Generated oldest first: the generator's order is the history's.
        std::vector<ClipboardListItem> texts;
        texts.reserve(std::size_t(entries));
        bench::WordText words(20240601, 20240611);
        for (int i = 0; i < entries; ++i)
            texts.push_back(textRecord(words));
        fill([&](int n) { return std::move(texts[std::size_t(entries - 1 - n)]); }, entries);
    }
    std::printf("filled %d %s entries in %.1f s\n", entries, mixed ? "mixed" : "text",
                filling.elapsed() / 1000.0);
    std::fflush(stdout);
    malloc_trim(0); // what the fill left in the heap is not the list's

    KeyboardStateFilter::install();
    ClipItemManager manager(CoreLib::instance());
    run([](ClipItemManager &m) -> QCoro::Task<bool> {
        co_await m.startMonitor();
        co_return true;
    }(manager));
    spinUntil([&] { return manager.items().size() > 1; }, 2000);
    std::printf("loaded at start: %lld entries\n", qlonglong(manager.items().size()));

    auto prefs = std::make_shared<QSettings>(data.path() + "/prefs.ini", QSettings::IniFormat);
    ClipboardShortcutManager shortcuts(prefs);

    // Baseline: an empty list's frame.
    double emptyMedian = 0;
    {
        ClipListModel model;
        ClipImageCache images;
        ClipListView view(model, images, {});
        view.resize(900, 800);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            std::printf("the empty list window was not exposed\n");
        PaintTimer timer;
        view.viewport()->installEventFilter(&timer);
        for (int i = 0; i < 200; ++i)
            view.viewport()->repaint();
        emptyMedian = percentile(timer.ms, 0.5);
    }

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    ClipListWidget *list = buildClipListWidget(manager, &shortcuts, nullptr, &window);
    layout->addWidget(list);
    window.resize(900, 800);
    QElapsedTimer clock;
    PaintTimer frames;
    frames.clock = &clock;
    list->listView()->viewport()->installEventFilter(&frames);
    clock.start();
    window.show();
    while (!frames.firstPaintEndNs && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double firstFrame = frames.firstPaintEndNs ? *frames.firstPaintEndNs / 1e6 : -1;
    if (!QTest::qWaitForWindowActive(&window))
        std::printf("the window did not become active\n");
    spin(500);
    malloc_trim(0);
    const long rssIdle = rssKiB();
    frames.ms.clear();

    ClipListView *view = list->listView();
    QScrollBar *bar = view->verticalScrollBar();

    // 1. Paging with the next-page binding, as the user pages (each page animates for
    // 220 ms, so only the first pages: all of a large history would take an hour).
    constexpr int kKeyPages = 150;
    int pages = 0;
    QElapsedTimer paging;
    paging.start();
    for (; pages < kKeyPages; ++pages) {
        const int before = bar->value();
        QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::ControlModifier);
        spin(5);
        spinUntil([&] { return !view->isPaging(); }, 5000);
        spin(5);
        if (bar->value() == before && bar->value() == bar->maximum()
            && !spinUntil([&] { return bar->maximum() > before; }, 300))
            break; // the whole history fits in fewer pages
    }
    const std::vector<double> keyFrames = std::move(frames.ms);
    const double keySeconds = paging.elapsed() / 1000.0;
    const long rssAfterKeys = rssKiB();
    frames.ms.clear();

    // 2. The rest, a viewport at a time without the animation, as fast as the list follows:
    // each step waits for its frame, and at the end of what is loaded for the core's next
    // batch.
    QElapsedTimer scrolling;
    scrolling.start();
    StallMonitor stalls;
    stalls.start();
    int steps = 0;
    for (;;) {
        const int before = bar->value();
        if (before >= bar->maximum()) {
            const qsizetype loaded = manager.items().size();
            if (!spinUntil([&] { return bar->maximum() > before; }, loaded >= entries ? 300 : 5000))
                break; // nothing more arrives: the end
            continue;
        }
        const std::size_t painted = frames.ms.size();
        bar->setValue(std::min(bar->maximum(), before + bar->pageStep()));
        spinUntil([&] { return frames.ms.size() > painted; }, 1000);
        ++steps;
    }
    stalls.stop();
    const double scrollSeconds = scrolling.elapsed() / 1000.0;
    spin(500);
    const long rssAfter = rssKiB();
    malloc_trim(0);
    const long rssAfterTrim = rssKiB();

    // What the list's layout costs per batch: a batch of the core's page size appended at the
    // end of everything loaded (its rows measured, the scroll range and the visible window
    // updated), against measuring every row of the list again (what a reset of that length
    // costs, and what every batch cost while the view laid the whole list out again).
    const qsizetype loadedAtEnd = manager.items().size();
    constexpr int kBatchRows = 64;
    const qsizetype rowsBeforeAppends = view->model()->rowCount();
    std::vector<double> appendMs;
    {
        bench::WordText words(20240602, 20240612);
        for (int i = 0; i < 9; ++i) {
            QList<ClipItem> batch;
            for (int k = 0; k < kBatchRows; ++k) {
                const std::string text = words.text(words.logUniformSize(20.0, 4096.0));
                batch << ClipItem(ClipFormat::plainText, {}, false, false,
                                  QByteArray(text.data(), qsizetype(text.size())));
            }
            QElapsedTimer t;
            t.start();
            manager.model().appendEntries(std::move(batch));
            QCoreApplication::processEvents(); // the visible window follows in this turn
            appendMs.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::vector<double> layoutMs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        view->relayoutAllRows();
        layoutMs.push_back(t.nsecsElapsed() / 1e6);
    }

    // A new row width at the end of the list (text wraps anew): the rows at the viewport are
    // measured at once, the others in slices between events. How long until every row is
    // measured, and how the UI loop fares meanwhile.
    StallMonitor widthStalls;
    QElapsedTimer widthClock;
    const int widthBefore = view->viewport()->width();
    widthStalls.start();
    widthClock.start();
    window.resize(window.width() - 120, window.height());
    const bool widthApplied = spinUntil([&] { return view->viewport()->width() != widthBefore; }, 5000);
    spinUntil([&] { return view->staleRowCount() == 0; }, 120000);
    const double widthDoneMs = widthClock.nsecsElapsed() / 1e6;
    spin(50);
    widthStalls.stop();

    std::printf("\nlist of %d %s entries (loaded %lld at the end)\n", entries,
                mixed ? "mixed" : "text", qlonglong(loadedAtEnd));
    std::printf("  first list frame after show request: %.1f ms   (target < 100)\n", firstFrame);
    std::printf("  empty list frame (baseline): median %.3f ms\n", emptyMedian);
    char what[128];
    std::snprintf(what, sizeof what, "paging with the key (%d pages, %.1f s)", pages, keySeconds);
    printFrames(what, keyFrames, emptyMedian);
    std::snprintf(what, sizeof what, "scrolling a viewport at a time to the end (%d steps, %.1f s)",
                  steps, scrollSeconds);
    printFrames(what, frames.ms, emptyMedian);
    const auto longGaps = std::count_if(stalls.gapsMs.begin(), stalls.gapsMs.end(),
                                        [](double g) { return g > 16.0; });
    std::printf("  UI thread while scrolling: longest gap between 2 ms timer ticks %.1f ms, p99 "
                "%.1f ms; %lld of %zu gaps over 16 ms\n",
                percentile(stalls.gapsMs, 1.0), percentile(stalls.gapsMs, 0.99),
                qlonglong(longGaps), stalls.gapsMs.size());
    std::printf("  layout per batch: %d rows appended at %lld rows: median %.3f ms, max %.3f ms; "
                "measuring every row again (%lld rows, baseline): median %.1f ms (%.0fx)\n",
                kBatchRows, qlonglong(rowsBeforeAppends), percentile(appendMs, 0.5),
                percentile(appendMs, 1.0), qlonglong(view->model()->rowCount()),
                percentile(layoutMs, 0.5),
                percentile(layoutMs, 0.5) / std::max(1e-6, percentile(appendMs, 0.5)));
    if (widthApplied) {
        const auto widthLong = std::count_if(widthStalls.gapsMs.begin(), widthStalls.gapsMs.end(),
                                             [](double g) { return g > 16.0; });
        std::printf("  new row width at %lld rows: every row measured %.0f ms after the resize "
                    "(%d left); UI loop meanwhile: longest gap %.1f ms, p99 %.1f ms, %lld of %zu "
                    "over 16 ms\n",
                    qlonglong(view->model()->rowCount()), widthDoneMs, view->staleRowCount(),
                    percentile(widthStalls.gapsMs, 1.0), percentile(widthStalls.gapsMs, 0.99),
                    qlonglong(widthLong), widthStalls.gapsMs.size());
    } else {
        std::printf("  new row width: the window did not take the new width\n");
    }
    std::vector<double> all = keyFrames;
    all.insert(all.end(), frames.ms.begin(), frames.ms.end());
    printFrames("over both", all, emptyMedian);
    std::printf("  resident memory: idle (list shown at the top) %.1f MiB; after %d key pages "
                "%.1f MiB; at the bottom %.1f MiB (%.1f after returning freed heap), %+.1f MiB "
                "above idle   (target <= +40)\n",
                rssIdle / 1024.0, pages, rssAfterKeys / 1024.0, rssAfter / 1024.0,
                rssAfterTrim / 1024.0, (rssAfter - rssIdle) / 1024.0);
    std::printf("  image cache %.1f MiB; built rows kept %lld\n",
                list->imageCache().usedBytes() / 1048576.0,
                qlonglong(view->delegate().builtRowCount()));
    return 0;
}

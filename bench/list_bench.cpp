// The history list under X11 with the real core holding 10,000 entries (text, file lists,
// pictures): time from the show request to the list's first painted frame; paint time per
// frame while paging from top to bottom with the next-page binding (median, p99); resident
// memory before and after paging through everything. The baseline is the paint time of an
// empty list's frame measured in the same run.
//
//   list_bench [entries]       (default 10000; needs a display and TALLYBIRD_CORE_DIR)

#include "clip_image_cache.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "clip_list_view.h"
#include "clip_list_widget.h"
#include "clipboard_shortcut_manager.h"
#include "core_lib.h"
#include "core_lib_api.h"
#include "keyboard_state_filter.h"

#include <QApplication>
#include <QBuffer>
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
#include <cstdio>
#include <optional>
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

ClipboardListItem record(int n)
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

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir data;
    qputenv("TALLYBIRD_DATA_DIR", data.path().toUtf8());
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;

    if (!run([]() -> QCoro::Task<bool> {
            co_await CoreLib::init();
            co_return true;
        }())) {
        std::printf("the core could not be loaded (set TALLYBIRD_CORE_DIR)\n");
        return 1;
    }
    run([](int n) -> QCoro::Task<bool> {
        AppSettings s = co_await core::getAppSettings();
        s.maxHistoryItems = std::uint32_t(n + 100);
        co_await core::saveAppSettings(s);
        co_return true;
    }(entries));

    QElapsedTimer fill;
    fill.start();
    for (int i = entries - 1; i >= 0; --i) // oldest first, so entry 0 ends up on top
        run(core::addClipItemToList(record(i)));
    std::printf("filled %d entries in %.1f s\n", entries, fill.elapsed() / 1000.0);

    KeyboardStateFilter::install();
    ClipItemManager manager;
    run([](ClipItemManager &m) -> QCoro::Task<bool> {
        co_await m.startMonitor();
        co_return true;
    }(manager));
    for (int i = 0; i < 200 && manager.items().size() <= 1; ++i)
        spin(10);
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
    ClipListWidget *list = buildClipListWidget(manager, &shortcuts, nullptr, [](int) {}, &window);
    layout->addWidget(list);
    window.resize(900, 800);
    QElapsedTimer clock;
    PaintTimer frames;
    frames.clock = &clock;
    list->listView()->viewport()->installEventFilter(&frames);
    const long rssBefore = rssKiB();
    clock.start();
    window.show();
    while (!frames.firstPaintEndNs && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double firstFrame = frames.firstPaintEndNs ? *frames.firstPaintEndNs / 1e6 : -1;
    if (!QTest::qWaitForWindowActive(&window))
        std::printf("the window did not become active\n");
    spin(200);
    frames.ms.clear();

    ClipListView *view = list->listView();
    int pages = 0;
    QElapsedTimer paging;
    paging.start();
    for (; pages < 100000; ++pages) {
        const int before = view->verticalScrollBar()->value();
        QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::ControlModifier);
        spin(5);
        while (view->isPaging())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        spin(5);
        const bool atEnd = view->verticalScrollBar()->value() == before
            && view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum();
        if (atEnd) {
            // Let the core push what the last report asked for, then try once more.
            spin(300);
            if (view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum()
                && manager.items().size() >= entries)
                break;
        }
    }
    const long rssAfter = rssKiB();

    std::printf("\nlist of %d entries (loaded %lld at the end, %d pages, %.1f s of paging)\n",
                entries, qlonglong(manager.items().size()), pages, paging.elapsed() / 1000.0);
    std::printf("  first list frame after show request: %.1f ms   (target < 100)\n", firstFrame);
    std::printf("  paint per frame while paging: median %.2f ms, p99 %.2f ms, max %.2f ms over %zu frames"
                "   (targets < 8, < 16)\n",
                percentile(frames.ms, 0.5), percentile(frames.ms, 0.99),
                percentile(frames.ms, 1.0), frames.ms.size());
    std::printf("  empty list frame (baseline): median %.3f ms; paging median / empty: %.1f\n",
                emptyMedian, emptyMedian > 0 ? percentile(frames.ms, 0.5) / emptyMedian : 0.0);
    std::printf("  resident memory: %.1f MiB before paging, %.1f MiB after; image cache %.1f MiB;"
                " built rows kept %lld\n",
                rssBefore / 1024.0, rssAfter / 1024.0, list->imageCache().usedBytes() / 1048576.0,
                qlonglong(view->delegate().builtRowCount()));
    return 0;
}

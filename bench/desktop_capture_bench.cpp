// Copy-to-entry latency on Wayland against X11, in the same run: another program copies
// (wl-copy on a headless sway, xclip on Xvfb) and the time until the entry is in
// ClipItemManager::items through the real core is taken, for a short text and a 4000x3000 PNG
// (about 9 MB), N copies each. X11 is the baseline: the figures are printed with the ratio
// Wayland / X11 (target: 1.5 or less).
//
// Each desktop runs in a child process of its own (the backend is chosen once per process):
//   desktop_capture_bench [--copies N]
// needs DISPLAY (an X server with xclip) and TALLYBIRD_TEST_WAYLAND_DISPLAY (sway's socket);
// bench/README.md shows how to start both.

#include "bench_picture.h"
#include "clip_item.h"
#include "clip_item_manager.h"
#include "core_lib.h"
#include "core_lib_errors.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace tallybird;

namespace {

template <class T> bool run(QCoro::Task<T> &&task)
{
    bool finished = false, ok = true;
    auto wrap = [](QCoro::Task<T> t, bool &fin, bool &good) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(failureText(e)));
            good = false;
        }
        fin = true;
    };
    auto w = wrap(std::move(task), finished, ok);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One desktop: copies by the foreign program, timed until the entry arrives.
int child(bool wayland, int copies, const QString &pngFile)
{
    QFile f(pngFile);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray png = f.readAll();
    const bool inited = run([]() -> QCoro::Task<bool> {
        co_await CoreLib::init();
        co_return true;
    }());
    if (!inited)
        return 1;
    ClipItemManager manager(CoreLib::instance());
    run([](ClipItemManager &m) -> QCoro::Task<bool> {
        co_await m.startMonitor();
        co_return true;
    }(manager));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QTemporaryDir dir;
    QList<QProcess *> owners; // xclip stays up as the owner until replaced
    const auto measure = [&](const char *label, const QString &type, auto makeBytes) {
        std::vector<double> times;
        for (int i = 0; i < copies; ++i) {
            const QByteArray bytes = makeBytes(i);
            // The list may hold an image without its bytes: the entry is known by its id.
            const QString id = ClipItem::idFor(
                type == QLatin1String("image/png") ? ClipFormat::png : ClipFormat::plainText, bytes);
            const QString file = dir.filePath(QStringLiteral("copy-%1.bin").arg(i));
            QFile out(file);
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            out.close();
            QElapsedTimer t;
            t.start();
            auto *p = new QProcess;
            p->setStandardInputFile(file);
            if (wayland)
                p->start(QStringLiteral("wl-copy"), {QStringLiteral("--type"), type});
            else
                p->start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                   QStringLiteral("clipboard"), QStringLiteral("-t"), type});
            owners << p;
            bool arrived = false;
            while (t.elapsed() < 20000) {
                const auto &items = manager.items();
                if (!items.isEmpty() && items.front().id() == id) {
                    arrived = true;
                    break;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            }
            if (arrived)
                times.push_back(double(t.nsecsElapsed()) / 1e6);
            else
                std::fprintf(stderr, "%s copy %d did not arrive\n", label, i);
        }
        std::printf("RESULT %s %.2f %zu\n", label, median(times), times.size());
    };
    measure("text", wayland ? QStringLiteral("text/plain;charset=utf-8") : QStringLiteral("UTF8_STRING"),
            [](int i) { return QByteArray("bench text ") + QByteArray::number(i); });
    // The same picture each time with a counter after IEND, so each copy is a new entry.
    measure("png", QStringLiteral("image/png"),
            [&](int i) { return png + QByteArray::number(i).rightJustified(8, '0'); });
    std::fflush(stdout);
    for (QProcess *p : owners) {
        p->kill();
        p->waitForFinished(3000);
        delete p;
    }
    if (wayland)
        QProcess::execute(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    return 0;
}

// Runs one desktop's child; answers label -> median ms.
std::map<QString, double> runChild(const QString &self, const char *backend, int copies,
                                   const QString &pngFile, const QString &dataDir)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLYBIRD_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("TALLYBIRD_BACKEND"), QString::fromLatin1(backend));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (QByteArray(backend) == "wayland")
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), env.value(QStringLiteral("TALLYBIRD_TEST_WAYLAND_DISPLAY")));
    else
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, {QStringLiteral("--child"), QString::fromLatin1(backend), QStringLiteral("--copies"),
                   QString::number(copies), QStringLiteral("--png"), pngFile});
    p.waitForFinished(600000);
    std::map<QString, double> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 4 && f[0] == "RESULT")
            out[QString::fromLatin1(f[1])] = f[2].toDouble();
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    int copies = 20;
    if (const qsizetype i = args.indexOf(QStringLiteral("--copies")); i > 0 && i + 1 < args.size())
        copies = args[i + 1].toInt();
    if (const qsizetype i = args.indexOf(QStringLiteral("--child")); i > 0 && i + 1 < args.size()) {
        const qsizetype png = args.indexOf(QStringLiteral("--png"));
        return child(args[i + 1] == QLatin1String("wayland"), copies, png > 0 ? args[png + 1] : QString());
    }

    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TALLYBIRD_TEST_WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "needs DISPLAY and TALLYBIRD_TEST_WAYLAND_DISPLAY (see bench/README.md)\n");
        return 2;
    }
    QTemporaryDir dir;
    std::printf("generating the 4000x3000 PNG...\n");
    const QByteArray png = bench::photoLikePng(4000, 3000);
    const QString pngFile = dir.filePath(QStringLiteral("photo.png"));
    QFile f(pngFile);
    f.open(QIODevice::WriteOnly);
    f.write(png);
    f.close();
    std::printf("PNG of %.1f MB, %d copies of each kind per desktop\n", double(png.size()) / 1e6, copies);

    const auto x11 = runChild(args[0], "x11", copies, pngFile, dir.filePath(QStringLiteral("x11")));
    const auto wl = runChild(args[0], "wayland", copies, pngFile, dir.filePath(QStringLiteral("wayland")));
    for (const char *label : {"text", "png"}) {
        const QString key = QString::fromLatin1(label);
        const double a = x11.count(key) ? x11.at(key) : 0, b = wl.count(key) ? wl.at(key) : 0;
        std::printf("copy-to-entry %-4s  X11 (baseline) %8.1f ms   Wayland %8.1f ms   ratio %.2f\n",
                    label, a, b, a > 0 ? b / a : 0.0);
    }
    return 0;
}

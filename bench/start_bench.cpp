// Launch to window shown, measured from outside on the X server (run under a display with a
// window manager, e.g. the virtual session of scripts/xsession.sh): the time from starting the
// process to the map of its top-level window, for tallybird over a history of N entries
// (default 10,000; loaded once with `core_bench --load N`) and for bare_window, a bare Qt
// Widgets window built and started the same way (the baseline), 15 runs each, alternating.
// Also checks that a start with the launch-at-login option (--hidden) maps no window.
//
//   start_bench [entries] [data-folder]
//
// With a data folder the history is kept there: a folder that already holds one is used as it
// is (no second load), so repeated runs at 100,000 entries skip the minute and a half of loading.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Whether `w` or one of its children (the client inside a window manager's frame) is titled
// `title`.
bool titled(Display *d, Window w, const char *title, int depth = 0)
{
    char *name = nullptr;
    bool match = false;
    if (XFetchName(d, w, &name) && name) {
        match = std::strcmp(name, title) == 0;
        XFree(name);
    }
    if (match || depth >= 2)
        return match;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !match; ++i)
            match = titled(d, children[i], title, depth + 1);
        if (children)
            XFree(children);
    }
    return match;
}

// Starts `program` and answers the milliseconds until a top-level window titled `title` is
// mapped, or none within `timeoutMs`. The process is ended (by its pid) afterwards.
std::optional<double> launchToMap(Display *d, const QString &program, const QStringList &args,
                                  const QProcessEnvironment &env, const char *title, int timeoutMs)
{
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, True); // drop what came before
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    std::optional<double> shown;
    const int fd = ConnectionNumber(d);
    while (!shown && clock.elapsed() < timeoutMs) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && titled(d, e.xmap.window, title)) {
                shown = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        if (shown)
            break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 2000};
        select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    XSelectInput(d, root, NoEventMask);
    return shown;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

double median(std::vector<double> v) { return quantile(std::move(v), 0.5); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const unsigned long entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::printf("no display\n");
        return 1;
    }
    const QString here = QCoreApplication::applicationDirPath();
    const QString tallybird = QDir(here).absoluteFilePath(QStringLiteral("../bin/tallybird"));
    const QString bare = QDir(here).absoluteFilePath(QStringLiteral("bare_window"));

    QTemporaryDir home;
    QTemporaryDir scratch(QDir::currentPath() + QStringLiteral("/start-bench-XXXXXX"));
    const QString dataPath =
        argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])).absolutePath() : scratch.path();
    const bool reuse = argc > 2 && QFileInfo::exists(dataPath + QStringLiteral("/tallybird.db"));
    if (!QDir().mkpath(dataPath)) {
        std::printf("cannot create %s\n", qUtf8Printable(dataPath));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("TALLYBIRD_DATA_DIR", dataPath);
    env.insert("TALLYBIRD_CORE_LOG", "warning");
    env.insert("TALLYBIRD_NO_DIALOGS", "1");
    env.remove("DBUS_SESSION_BUS_ADDRESS");

    if (reuse) {
        std::printf("using the history already in %s\n", qUtf8Printable(dataPath));
    } else if (entries > 0) {
        std::printf("loading %lu entries...\n", entries);
        std::fflush(stdout);
        QProcess load;
        load.setProcessEnvironment(env);
        load.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        load.start(QDir(here).absoluteFilePath(QStringLiteral("core_bench")),
                   {QStringLiteral("--load"), QString::number(entries)});
        if (!load.waitForFinished(60 * 60 * 1000) || load.exitCode() != 0) {
            std::printf("loading failed\n");
            return 1;
        }
    }

    // One start of each first, so that neither pays for a cold page cache in the figures.
    launchToMap(d, bare, {}, env, "bare", 10000);
    launchToMap(d, tallybird, {}, env, "Tallybird", 20000);
    std::vector<double> bareTimes, appTimes, pairRatios;
    for (int run = 0; run < 15; ++run) {
        const auto b = launchToMap(d, bare, {}, env, "bare", 10000);
        const auto a = launchToMap(d, tallybird, {}, env, "Tallybird", 20000);
        if (b)
            bareTimes.push_back(*b);
        if (a)
            appTimes.push_back(*a);
        if (a && b && *b > 0)
            pairRatios.push_back(*a / *b); // the two starts of a run share the machine's load
    }
    const auto hidden = launchToMap(d, tallybird, {QStringLiteral("--hidden")}, env, "Tallybird", 3000);

    std::printf("launch to window shown, %lu entries stored (median of %zu / %zu runs):\n", entries,
                bareTimes.size(), appTimes.size());
    std::printf("  bare Qt Widgets window (baseline): %.1f ms\n", median(bareTimes));
    std::printf("  tallybird: %.1f ms; ratio %.2f (target <= 1.3)\n", median(appTimes),
                median(bareTimes) > 0 ? median(appTimes) / median(bareTimes) : 0.0);
    std::printf("  spread: bare %.1f-%.1f ms, tallybird %.1f-%.1f ms (quartiles); median of "
                "the runs' own ratios %.2f\n",
                quantile(bareTimes, 0.25), quantile(bareTimes, 0.75), quantile(appTimes, 0.25),
                quantile(appTimes, 0.75), median(pairRatios));
    std::printf("  started with --hidden: %s\n",
                hidden ? "a window was shown (wrong)" : "no window within 3 s (stays in the tray)");
    XCloseDisplay(d);
    return 0;
}

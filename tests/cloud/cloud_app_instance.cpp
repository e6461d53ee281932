// The app as main.cpp composes it (toolkit, theme, main window, host side, start-up sequence
// with the real core), plus a probe on stdin for the two-display sync test: the test drives the
// window with real X input (xdotool) and asks the probe where widgets are and what the cloud
// page and the history list show. One command per line, one answer line per command:
//
//   window                 the main window's X id
//   where <selector>       "X Y": the global centre of a visible widget; "above" or "below"
//                          when it is scrolled out of view; "none" when not shown. Selectors:
//                          an object name; "menu" (the main-menu button); "action:<text>" (an
//                          entry of the open pop-up menu); "item:<text>" (an entry of the open
//                          drop-down list)
//   page                   the index of the page in the body
//   status <label>         the value of a status row of the cloud page
//   devices                the device rows' names, joined by " | "
//   history                the history list's texts, newest first, joined by " | "
//   copying                how many entries carry the remote-copy mark (a fetch running)
//
// Selectors of "where" also take "row:<n>", the n-th row of the history list.
//
// "ready" is printed once the window is up. Nothing here is part of the app.

#include "app_icon.h"
#include "app_services.h"
#include "app_startup.h"
#include "clip_item.h"
#include "clip_item_manager.h"
#include "clip_list_model.h"
#include "cloud_rows.h"
#include "cloud_widget.h"
#include "core_lib_errors.h"
#include "host_window.h"
#include "keyboard_state_filter.h"
#include "main_window.h"
#include "more_button.h"
#include "tallybird_app.h"
#include "main_page.h"
#include "section_card.h"
#include "window_visibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPixmapCache>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace tallybird;

namespace {

AppStartup *g_startup = nullptr; // the start-up sequence, whose services it reads

void reply(const QString &line)
{
    std::fprintf(stdout, "%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

// "X Y", or "above" / "below" when the widget is scrolled out of its page's view.
QString centreOf(QWidget *w)
{
    if (!w || !w->isVisible())
        return QStringLiteral("none");
    for (QWidget *a = w->parentWidget(); a; a = a->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(a); area && area->viewport()->isAncestorOf(w)) {
            const QPoint c = w->mapTo(area->viewport(), w->rect().center());
            if (c.y() < 0)
                return QStringLiteral("above");
            if (c.y() >= area->viewport()->height())
                return QStringLiteral("below");
        }
    const QPoint p = w->mapToGlobal(w->rect().center());
    return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
}

QWidget *visibleNamed(MainWindow &window, const QString &name)
{
    for (QWidget *w : window.findChildren<QWidget *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QString where(MainWindow &window, const QString &selector)
{
    if (selector == QLatin1String("menu"))
        return centreOf(window.findChild<MoreButton *>());
    if (selector.startsWith(QLatin1String("action:"))) {
        const QString text = selector.mid(7);
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible())
                for (QAction *a : menu->actions())
                    if (a->text() == text) {
                        const QPoint p = menu->mapToGlobal(menu->actionGeometry(a).center());
                        return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
                    }
        return QStringLiteral("none");
    }
    if (selector.startsWith(QLatin1String("row:"))) {
        for (auto *view : window.findChildren<QAbstractItemView *>(QStringLiteral("clipListView"))) {
            if (!view->isVisible() || !view->model())
                continue;
            const QRect r = view->visualRect(view->model()->index(selector.mid(4).toInt(), 0));
            if (r.isEmpty())
                return QStringLiteral("none");
            const QPoint p = view->viewport()->mapToGlobal(r.center());
            return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
        }
        return QStringLiteral("none");
    }
    if (selector.startsWith(QLatin1String("item:"))) {
        const QString text = selector.mid(5);
        for (QComboBox *box : window.findChildren<QComboBox *>()) {
            QAbstractItemView *view = box->view();
            if (!view->isVisible())
                continue;
            for (int row = 0; row < box->count(); ++row)
                if (box->itemText(row) == text) {
                    const QRect r = view->visualRect(view->model()->index(row, 0));
                    const QPoint p = view->viewport()->mapToGlobal(r.center());
                    return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
                }
        }
        return QStringLiteral("none");
    }
    return centreOf(visibleNamed(window, selector));
}

QString answer(MainWindow &window, const QString &command)
{
    const QString verb = command.section(u' ', 0, 0);
    const QString rest = command.section(u' ', 1);
    if (verb == QLatin1String("window"))
        return QString::number(window.winId());
    if (verb == QLatin1String("where"))
        return where(window, rest);
    auto *home = window.findChild<MainPage *>();
    if (verb == QLatin1String("page"))
        return home ? QString::number(home->currentPage()) : QStringLiteral("none");
    auto *cloud = window.findChild<CloudWidget *>();
    if (verb == QLatin1String("status")) {
        StatusRow *row = cloud ? cloud->statusRow(rest) : nullptr;
        return row ? row->value() : QStringLiteral("none");
    }
    if (verb == QLatin1String("devices")) {
        QStringList names;
        if (cloud && cloud->devicesCard()->isVisibleTo(cloud))
            for (ClientRow *row : cloud->clientRows())
                names << row->nameLabel()->text();
        return names.join(QStringLiteral(" | "));
    }
    if (verb == QLatin1String("history")) {
        QStringList texts;
        for (auto *view : window.findChildren<QAbstractItemView *>(QStringLiteral("clipListView")))
            if (auto *model = qobject_cast<ClipListModel *>(view->model()))
                for (const ClipItem &item : model->items())
                    texts << item.contentAsString();
        return texts.join(QStringLiteral(" | "));
    }
    if (verb == QLatin1String("copying")) {
        if (!g_startup || !g_startup->services())
            return QStringLiteral("none");
        const ClipItemManager &manager = g_startup->services()->clipItems;
        int n = 0;
        for (const ClipItem &item : manager.items())
            n += manager.isRemoteCopying(item.id()) ? 1 : 0;
        return QString::number(n);
    }
    return QStringLiteral("unknown command");
}

QCoro::Task<void> startup(AppStartup *sequence, WindowHost &host)
{
    try {
        co_await sequence->run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "start-up failed: %s\n", qUtf8Printable(failureText(e)));
        QCoreApplication::exit(1);
        co_return;
    }
    showMainWindow(host);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tallybird"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallybird"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tallybird"));
    QGuiApplication::setWindowIcon(appIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    TallybirdApp::setUpTheme(&app);
    MainWindow window;
    HostWindow host;
    host.setMainWindow(&window);
    KeyboardStateFilter::install();
    addImageCacheReleaser([] { QPixmapCache::clear(); });
    auto *sequence = new AppStartup(window, host, AppStartup::Options{});
    g_startup = sequence;
    QMetaObject::invokeMethod(&app, [sequence, &host] { startup(sequence, host); }, Qt::QueuedConnection);

    // "ready" once the page is in the window and the window is shown.
    auto *readyPoll = new QTimer(&app);
    QObject::connect(readyPoll, &QTimer::timeout, &app, [&window, readyPoll] {
        if (window.isVisible() && window.findChild<CloudWidget *>()) {
            readyPoll->stop();
            reply(QStringLiteral("ready"));
        }
    });
    readyPoll->start(50);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0); // the test went away
            return;
        }
        pending.append(buffer, n);
        for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            const QString command = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            reply(answer(window, command));
        }
    });
    return app.exec();
}

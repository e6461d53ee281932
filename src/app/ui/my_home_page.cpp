/*
 * Joins the title bar, a divider and the stacked pages, and turns menu, tray and Escape events
 * into page changes, window calls or the exit. Pages sit at fixed stack indexes; an index may hold
 * a builder that ensurePage runs once, on first use or from buildPendingPages. Exit is a chain of
 * confirmation, stopping the clipboard monitor, shutting cloud sync down, and ending the process.
 * Its steps hold the page by QPointer, since the page may be gone when an answer arrives.
 */
#include "my_home_page.h"

#include "channel_manager.h"
#include "clip_item_manager.h"
#include "cloud_core.h"
#include "core_lib_errors.h"
#include "divider.h"
#include "page_body.h"
#include "page_shell.h"
#include "service_registry.h"
#include "title_bar.h"
#include "tray_icon.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace tallybird {

MyHomePage::MyHomePage(const QString &title, ServiceRegistry &services, CloudCore &cloud,
                       TrayIcon *tray, QWidget *parent)
    : QWidget(parent), m_title(title), m_services(services), m_cloud(cloud), m_tray(tray)
{
    m_titleBar = new TitleBar(title, this);
    m_body = new PageBody(this);
    // Empty pages fill the stack first, so every index exists and setPage can replace pages in any
    // order.
    for (int i = 0; i < kPageCount; ++i)
        m_body->stack()->addWidget(new PageShell({}));
    m_body->stack()->setCurrentIndex(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(new Divider(this));
    layout->addWidget(m_body, 1);
    // Focus given to this page lands on the body, which is where Escape is noticed.
    setFocusProxy(m_body);

    connect(m_titleBar, &TitleBar::menuItemSelected, this, &MyHomePage::onMainMenuSelected);
    connect(m_body, &PageBody::hideRequested, this, &MyHomePage::hideWindow);
    if (m_tray)
        m_tray->addListener(this);
}

MyHomePage::~MyHomePage()
{
    if (m_tray)
        m_tray->removeListener(this);
}

void MyHomePage::setPage(int index, QWidget *page)
{
    Q_ASSERT(index >= 0 && index < kPageCount);
    QStackedWidget *stack = m_body->stack();
    // Inserting at or before the current index moves that index up by one, so it is saved here and
    // set again at the end. With page 0 shown and replaced, the old page moves to 1 and stays
    // current until the last line selects 0.
    const int current = stack->currentIndex();
    QWidget *old = stack->widget(index);
    stack->insertWidget(index, page);
    stack->removeWidget(old);
    old->deleteLater();
    stack->setCurrentIndex(current);
}

void MyHomePage::setPageBuilder(int index, std::function<QWidget *()> build)
{
    Q_ASSERT(index >= 0 && index < kPageCount);
    m_builders[index] = std::move(build);
}

void MyHomePage::ensurePage(int index)
{
    if (index < 0 || index >= kPageCount || !m_builders[index])
        return;
    // The builder is taken out of its slot before it runs, so a nested or later call for the same
    // index finds nothing to build.
    const std::function<QWidget *()> build = std::exchange(m_builders[index], {});
    setPage(index, build());
}

void MyHomePage::buildPendingPages()
{
    for (int i = 0; i < kPageCount; ++i) {
        if (m_builders[i]) {
            ensurePage(i);
            // Passing `this` as context drops the queued call if the page is destroyed first. The
            // chain ends on the turn that finds no builder left.
            QTimer::singleShot(0, this, &MyHomePage::buildPendingPages);
            return;
        }
    }
}

QWidget *MyHomePage::page(int index)
{
    ensurePage(index);
    return m_body->stack()->widget(index);
}

int MyHomePage::currentPage() const
{
    return m_body->stack()->currentIndex();
}

void MyHomePage::clearSearchResults()
{
    if (m_services.contains<ClipItemManager>())
        m_services.read<ClipItemManager>().clearSearchResults();
}

void MyHomePage::onMainMenuSelected(MainMenuItem item)
{
    // Exit is handled first because the code below uses the item's value as a page index.
    if (item == MainMenuItem::exit) {
        runExitSequence(ChannelManager());
        return;
    }
    clearSearchResults();
    ChannelManager().showMainWindow();
    ensurePage(int(item));
    m_body->stack()->setCurrentIndex(int(item)); // at once, no transition
}

void MyHomePage::onTrayIconMouseDown()
{
    clearSearchResults();
    ChannelManager().toggleMainWindow();
}

void MyHomePage::onTrayIconRightMouseDown()
{
    if (m_tray)
        m_tray->popUpContextMenu();
}

void MyHomePage::onTrayMenuItemClick(int id)
{
    if (!m_tray)
        return;
    const std::optional<TrayMenuItem> entry = m_tray->menuItem(id);
    if (!entry || entry->key.isEmpty())
        return;
    if (const std::optional<MainMenuItem> item = mainMenuItemFromName(entry->key))
        onMainMenuSelected(*item);
}

namespace {

QCoro::Task<void> hideMainWindow()
{
    try {
        co_await ChannelManager().hideMainWindow();
    } catch (const std::exception &e) {
        qWarning("Error hiding the main window: %s", qUtf8Printable(failureText(e)));
    }
}

// Runs stopMonitor and makes sure the exit goes on exactly once, also when the stop fails
// without calling back.
QCoro::Task<void> stopMonitorThen(ClipItemManager *manager, std::function<void()> onDone)
{
    // Shared, because the callback may still be held after this coroutine has ended. If
    // stopMonitor calls back and then throws, the second once() finds the flag set and does
    // nothing.
    auto called = std::make_shared<bool>(false);
    auto once = [called, onDone] {
        if (!std::exchange(*called, true))
            onDone();
    };
    try {
        co_await manager->stopMonitor(once);
    } catch (const std::exception &e) {
        qWarning("Error stopping the clipboard monitor: %s", qUtf8Printable(failureText(e)));
        once();
    }
}

} // namespace

void MyHomePage::hideWindow()
{
    hideMainWindow();
}

void MyHomePage::runExitSequence(ChannelManager channel)
{
    QPointer<MyHomePage> self(this);
    channel.confirmExit([self, channel](bool confirmed) {
        if (!confirmed || !self)
            return;
        auto onDone = [self, channel] {
            if (self)
                self->shutdownCloudSyncAndExit(channel);
        };
        if (self->m_services.contains<ClipItemManager>())
            stopMonitorThen(&self->m_services.read<ClipItemManager>(), onDone);
        else
            onDone();
    });
}

// After the await this uses its own copies of `error` and `channel` and no member, so the process
// still ends when the page has been destroyed meanwhile. An empty answer means success; other text
// is logged.
QCoro::Task<void> MyHomePage::shutdownCloudSyncAndExit(ChannelManager channel)
{
    QString error;
    try {
        error = QString::fromStdString(co_await m_cloud.shutdownCloudSync());
    } catch (const std::exception &e) {
        // The call itself failed instead of answering: reported the same way, exit regardless.
        error = failureText(e);
    }
    if (!error.isEmpty())
        qWarning().noquote() << QStringLiteral("Error shutting down cloud sync: ") + error;
    channel.exit();
}

} // namespace tallybird

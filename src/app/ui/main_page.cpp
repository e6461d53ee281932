/*
 * Ties the title bar, the stacked pages and the tray icon to the history, the cloud core and the
 * window host. Menu choices from the title bar and the tray end in the same handlers, which show a
 * page, pause recording or ask before clearing the history. Pages start as placeholders and are
 * replaced by setPage(), directly or through a builder that runs when its page is first needed or
 * when buildPendingPages() reaches it. Leaving runs in order: the host confirms, the clipboard
 * monitor stops, cloud sync shuts down, the host exits. History and tray may be null.
 */
#include "main_page.h"

#include "clear_history_menu_item.h"
#include "clip_item_manager.h"
#include "cloud_core.h"
#include "core_lib_errors.h"
#include "divider.h"
#include "page_body.h"
#include "page_shell.h"
#include "title_bar.h"
#include "tray_icon.h"
#include "window_host.h"
#include "window_visibility.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace tallybird {

MainPage::MainPage(const QString &title, ClipItemManager *history, CloudCore &cloud,
                   TrayIcon *tray, WindowHost &host, QWidget *parent)
    : QWidget(parent), m_title(title), m_history(history), m_cloud(cloud), m_tray(tray),
      m_host(host)
{
    m_titleBar = new TitleBar(title, this);
    m_body = new PageBody(this);
    // One placeholder per page, so each index exists and setPage() has a widget to replace.
    for (int i = 0; i < kPageCount; ++i)
        m_body->stack()->addWidget(new PageShell({}));
    m_body->stack()->setCurrentIndex(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(new Divider(this));
    layout->addWidget(m_body, 1);
    setFocusProxy(m_body);

    connect(m_titleBar, &TitleBar::menuItemSelected, this, &MainPage::onMainMenuSelected);
    connect(m_titleBar, &TitleBar::pauseItemSelected, this, &MainPage::onPauseMenuSelected);
    connect(m_titleBar, &TitleBar::clearHistoryRequested, this, &MainPage::onClearHistorySelected);
    if (m_history) {
        // pauseChanged tells only later changes, so the present state is read once here.
        m_titleBar->setRecordingPaused(m_history->isPaused());
        connect(m_history, &ClipItemManager::pauseChanged, this,
                [this] { m_titleBar->setRecordingPaused(m_history->isPaused()); });
    }
    connect(m_body, &PageBody::hideRequested, this, &MainPage::hideWindow);
    if (m_tray)
        m_tray->addListener(this);
}

MainPage::~MainPage()
{
    if (m_tray)
        m_tray->removeListener(this);
}

void MainPage::setPage(int index, QWidget *page)
{
    Q_ASSERT(index >= 0 && index < kPageCount);
    QStackedWidget *stack = m_body->stack();
    const int current = stack->currentIndex();
    QWidget *old = stack->widget(index);
    // Inserting before removing keeps the other pages at their indexes: with A B C, replacing 1 by
    // N gives A N B C, then A N C. Both steps can move the stack's current index, hence the saved
    // one is set again at the end. removeWidget() does not delete the old page.
    stack->insertWidget(index, page);
    stack->removeWidget(old);
    old->deleteLater();
    stack->setCurrentIndex(current);
}

void MainPage::setPageBuilder(int index, std::function<QWidget *()> build)
{
    Q_ASSERT(index >= 0 && index < kPageCount);
    m_builders[index] = std::move(build);
}

void MainPage::ensurePage(int index)
{
    if (index < 0 || index >= kPageCount || !m_builders[index])
        return;
    // The slot is emptied before the builder runs, so a builder is used at most once, even if it
    // comes back to ensurePage() for the same index.
    const std::function<QWidget *()> build = std::exchange(m_builders[index], {});
    setPage(index, build());
}

// Builds one page per pass of the event loop so that input can be handled in between. With 0 and 2
// pending, the first call builds 0, the second builds 2 and the third finds none and stops.
void MainPage::buildPendingPages()
{
    for (int i = 0; i < kPageCount; ++i) {
        if (m_builders[i]) {
            ensurePage(i);
            QTimer::singleShot(0, this, &MainPage::buildPendingPages);
            return;
        }
    }
}

QWidget *MainPage::page(int index)
{
    ensurePage(index);
    return m_body->stack()->widget(index);
}

int MainPage::currentPage() const
{
    return m_body->stack()->currentIndex();
}

void MainPage::clearSearchResults()
{
    if (m_history)
        m_history->clearSearchResults();
}

void MainPage::onMainMenuSelected(MainMenuItem item)
{
    // exit is not a page, so it must be handled before the value is used as an index.
    if (item == MainMenuItem::exit) {
        runExitSequence();
        return;
    }
    clearSearchResults();
    showMainWindow(m_host);
    // A pending builder runs before the switch, so the switch lands on the real page and not on
    // its placeholder.
    ensurePage(int(item));
    m_body->stack()->setCurrentIndex(int(item)); // at once, no transition
}

void MainPage::onPauseMenuSelected(PauseMenuItem item)
{
    if (!m_history)
        return;
    if (item == PauseMenuItem::resume)
        m_history->resumeRecording();
    else
        m_history->pauseRecording(pauseDuration(item));
}

QMessageBox *MainPage::clearHistoryDialog() const
{
    return m_clearDialog.data();
}

void MainPage::onClearHistorySelected()
{
    if (!m_history)
        return;
    if (m_clearDialog) {
        m_clearDialog->raise();
        m_clearDialog->activateWindow();
        return;
    }
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearHistoryDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(clearHistoryDialogTitle());
    box->setText(clearHistoryQuestion());
    box->setInformativeText(clearHistoryExplanation());
    QPushButton *clear = box->addButton(clearHistoryConfirmLabel(), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, so clearing takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // QMessageBox shrinks to the narrowest wrap it can; a spacer keeps the text readable.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(380, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // open() returns at once and the answer comes later, by when the manager may be gone.
    QPointer<ClipItemManager> history(m_history);
    connect(box, &QMessageBox::buttonClicked, this, [history, clear](QAbstractButton *button) {
        if (button == clear && history)
            history->clearHistory(); // runs on by itself; a failure is told by the manager
    });
    m_clearDialog = box;
    box->open();
    box->raise();
    box->activateWindow();
}

void MainPage::onTrayIconMouseDown()
{
    clearSearchResults();
    toggleMainWindow(m_host);
}

void MainPage::onTrayIconRightMouseDown()
{
    if (m_tray)
        m_tray->popUpContextMenu();
}

// The key is tried as a main menu name, then as a pause name, then as clear history; the first
// match wins. Unknown ids and entries without a key do nothing.
void MainPage::onTrayMenuItemClick(int id)
{
    if (!m_tray)
        return;
    const std::optional<TrayMenuItem> entry = m_tray->menuItem(id);
    if (!entry || entry->key.isEmpty())
        return;
    if (const std::optional<MainMenuItem> item = mainMenuItemFromName(entry->key))
        onMainMenuSelected(*item);
    else if (const std::optional<PauseMenuItem> pause = pauseMenuItemFromName(entry->key))
        onPauseMenuSelected(*pause);
    else if (entry->key == clearHistoryMenuItemName()) {
        // The question needs the window under it.
        showMainWindow(m_host);
        onClearHistorySelected();
    }
}

namespace {

// The caller drops the task, so an exception has to be caught here to be reported.
QCoro::Task<void> hideWindowReportingFailure(WindowHost &host)
{
    try {
        co_await hideMainWindow(host);
    } catch (const std::exception &e) {
        qWarning("Error hiding the main window: %s", qUtf8Printable(failureText(e)));
    }
}

// Runs stopMonitor and makes sure the exit goes on exactly once, also when the stop fails
// without calling back.
QCoro::Task<void> stopMonitorThen(ClipItemManager *manager, std::function<void()> onDone)
{
    // Shared, because copies of the callback may outlive this coroutine and must see the same
    // flag. If the stop calls back and then throws, the flag is already true and the call in the
    // catch does nothing.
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

void MainPage::hideWindow()
{
    // A QCoro task starts at once and runs on after the returned object is dropped, so nothing
    // awaits it here.
    hideWindowReportingFailure(m_host);
}

QCoro::Task<void> MainPage::runExitSequence()
{
    // The page can be destroyed while the question is open; after the await it is reached only
    // through self.
    QPointer<MainPage> self(this);
    const bool confirmed = co_await m_host.confirmExit();
    if (!confirmed || !self)
        co_return;
    auto onDone = [self] {
        if (self)
            self->shutdownCloudSyncAndExit();
    };
    if (self->m_history)
        stopMonitorThen(self->m_history, onDone);
    else
        onDone();
}

// A failure arrives as a non-empty answer or as an exception; both fill error, which is logged,
// and the exit follows in either case.
QCoro::Task<void> MainPage::shutdownCloudSyncAndExit()
{
    WindowHost &host = m_host; // the page may be gone once the core has answered
    QString error;
    try {
        error = QString::fromStdString(co_await m_cloud.shutdownCloudSync());
    } catch (const std::exception &e) {
        // The call itself failed instead of answering: reported the same way, exit regardless.
        error = failureText(e);
    }
    if (!error.isEmpty())
        qWarning().noquote() << QStringLiteral("Error shutting down cloud sync: ") + error;
    host.exit();
}

} // namespace tallybird

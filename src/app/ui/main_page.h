#pragma once

// The main window's page: the title bar with the main menu, a one-pixel divider, and the body
// with the four pages (history, preferences, cloud, about) at the indexes of MainMenuItem.
// The main menu and the tray menu reach one handler, onMainMenuSelected; the page also reacts
// to tray clicks (as a TrayListener for its lifetime), hides the window on Escape, and runs the
// exit sequence. Both menus also pause and resume the history's recording (onPauseMenuSelected);
// the main menu's pause entries follow the history's pause state. "Clear history…" of both
// menus asks for a confirmation (saying that pinned entries stay and that synced devices lose
// the others too) before the history manager clears.

#include "main_menu_item.h"
#include "pause_menu_item.h"
#include "tray_listener.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QMessageBox;

namespace tallybird {

class ClipItemManager;
class CloudCore;
class PageBody;
class TitleBar;
class TrayIcon;
class WindowHost;

class MainPage : public QWidget, public TrayListener
{
    Q_OBJECT

public:
    static constexpr int kPageCount = 4;

    // `tray` may be null (no tray available); the page then only has its own menu. `history`
    // may be null (a shell without a history): no search to clear, no monitor to stop.
    // `cloud`: the core's cloud calls, for the exit's shutdown of sync. `host` shows and hides
    // the window and ends the process. Both must outlive the page.
    MainPage(const QString &title, ClipItemManager *history, CloudCore &cloud, TrayIcon *tray,
             WindowHost &host, QWidget *parent = nullptr);
    ~MainPage() override;

    QString title() const { return m_title; }
    TitleBar *titleBar() const { return m_titleBar; }
    PageBody *body() const { return m_body; }

    // Puts `page` at `index` of the body (the order of MainMenuItem: history, preferences,
    // cloud, about); TallybirdApp fills all four, each index holds an empty page until then.
    void setPage(int index, QWidget *page);
    // Leaves the page at `index` to be built by `build` when it is first shown, or by
    // buildPendingPages(), whichever comes first. The window can then appear without waiting
    // for pages nobody looks at yet.
    void setPageBuilder(int index, std::function<QWidget *()> build);
    // Builds the pages still waiting for their first showing, one per event-loop turn, so
    // that input arriving meanwhile is not held up behind all of them.
    void buildPendingPages();
    // The page at `index`; one still waiting to be built is built now.
    QWidget *page(int index);
    int currentPage() const;

    // The handler of the main menu and the tray menu.
    void onMainMenuSelected(MainMenuItem item);
    // The handler of the recording-pause entries of both menus; the window stays as it is.
    void onPauseMenuSelected(PauseMenuItem item);
    // "Clear history…" of either menu: opens the confirmation over the window (shown first
    // when it is hidden); clears when the user confirms. clearHistoryDialog() is the open
    // confirmation, or null.
    void onClearHistorySelected();
    QMessageBox *clearHistoryDialog() const;

    // The last stage of the exit sequence: shut cloud sync down in the core, then ask the
    // host to end the process, whatever the shutdown answered.
    QCoro::Task<void> shutdownCloudSyncAndExit();

    void onTrayIconMouseDown() override;
    void onTrayIconRightMouseDown() override;
    void onTrayMenuItemClick(int id) override;

private:
    QCoro::Task<void> runExitSequence();
    void clearSearchResults();
    void hideWindow();
    void ensurePage(int index);

    QString m_title;
    ClipItemManager *m_history = nullptr;
    CloudCore &m_cloud;
    TrayIcon *m_tray = nullptr;
    WindowHost &m_host;
    TitleBar *m_titleBar = nullptr;
    PageBody *m_body = nullptr;
    std::array<std::function<QWidget *()>, kPageCount> m_builders;
    QPointer<QMessageBox> m_clearDialog;
};

} // namespace tallybird

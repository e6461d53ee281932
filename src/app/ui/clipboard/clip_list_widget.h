#pragma once

// The history page's list with its keys: the selection keys 0-9 and a-z on the first 36
// visible rows, the two page bindings and the search binding of the ClipboardShortcutManager,
// Tab / Shift+Tab and the arrows, and the fixed keys Enter (Return and keypad Enter: the
// focused row), Page Up / Page Down (as the page bindings) and Home / End (the first and the
// last loaded row). It feeds ClipListView from the history manager, builds the rows' context
// (colours, query characters, services' answers), and activates an entry on its key or on
// Enter (after the focus has moved there and 200 ms have passed) or on a click.
//
// When several entries accept a key press the earliest in this order wins: selection keys,
// next page, previous page, Tab, Shift+Tab, Down, Up, search, then Return, keypad Enter,
// Page Down, Page Up, Home, End. A configurable binding put on one of the fixed keys thus
// keeps its own meaning. Keys typed into the search field never reach this table.
//
// The search binding opens the floating search bar over the window; every edit sends the
// query to the history manager. Enter or a focus loss closes the bar and keeps the query;
// Escape clears it first.

#include "clip_item_row.h"
#include "fix_logical_key_set.h"
#include "shortcut_binding.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tallybird {

class ClipImageCache;
class ClipItemManager;
class ClipListView;
class ClipNoticeBar;
class ClipPinnedNotice;
class ClipSearchBar;
class PathKindProbe;
class ClipboardShortcutManager;
class CloudSyncManager;

class ClipListWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kActivateDelay{200};
    // How long the note about a copy that was not saved stays up.
    static constexpr std::chrono::milliseconds kStoreNoticeDuration{8000};

    // The time seam of the 200 ms focus-then-activate delay and of notices.
    using Delay = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // `shortcuts` and `cloud` may be null: default bindings, no source ever unavailable.
    ClipListWidget(ClipItemManager &manager, ClipboardShortcutManager *shortcuts,
                   CloudSyncManager *cloud, QWidget *parent = nullptr);
    ~ClipListWidget() override;

    static void setDelayForTesting(Delay delay);

    ClipListView *listView() const { return m_view; }
    ClipImageCache &imageCache() const { return *m_images; }
    PathKindProbe &pathKinds() const { return *m_paths; }

    // The floating notice of this page (activation's "could not reach the source" note).
    void showNotice(const QString &text, std::chrono::milliseconds duration);
    ClipNoticeBar *noticeBar() const { return m_notice; }

    // Notices that stay above the list until the user dismisses them, newest last. Showing a
    // notice under the key of one still shown changes its text; a dismissed or removed key can
    // be shown again.
    void showPinnedNotice(const QString &key, const QString &text);
    void removePinnedNotice(const QString &key);
    QList<ClipPinnedNotice *> pinnedNotices() const;

    // Runs the key table on one key press; answers whether an entry took it.
    bool handleKey(QKeyEvent *event);

    // The selection-key action: focus visible row `visualIndex`, wait, activate that entry.
    QCoro::Task<void> copyVisualIndex(int visualIndex);
    // The same for entry `itemIndex` (Enter on the focused row).
    QCoro::Task<void> copyItemIndex(int itemIndex);

    // The search bar.
    void showSearchBar();
    void hideSearchBar();
    bool searchVisible() const;

signals:
    // The entry at `itemIndex` (of the manager's items) is to be put back: tapped, or chosen by
    // its selection key after the focus has shown on it.
    void itemActivated(int itemIndex);
    // The user asked to see the whole of `item` (its preview key or the row menu).
    void previewRequested(const tallybird::ClipItem &item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildClipShortcuts();
    // Gives the rows the current colours and query characters (when those changed).
    void refreshRowContext();
    // Shows the history manager's note about copies that were not saved, once, when this
    // list is on screen (now, or the next time its window is shown).
    void showStoreNotice();
    ClipSearchBar &ensureSearchBar();
    void sendQuery(const QString &text);
    void onSearchComplete();

    ClipItemManager &m_manager;
    ClipboardShortcutManager *m_shortcuts = nullptr;
    CloudSyncManager *m_cloud = nullptr;
    std::unique_ptr<ClipImageCache> m_images;
    std::optional<QSet<char32_t>> m_rowSearchChars; // what the rows were last given
    ClipListView *m_view = nullptr;
    ClipNoticeBar *m_notice = nullptr;
    QPointer<ClipSearchBar> m_searchBar; // over the window, made on first use
    QWidget *m_pinned = nullptr; // the column of pinned notices over the list
    PathKindProbe *m_paths = nullptr; // file-list rows' directory tests, off the UI thread

    std::vector<FixLogicalKeySet> m_selectionKeys;
    std::vector<std::pair<SingleKeyActivator, int>> m_activators; // activator, action
};

// The history page's list; its pictures are released when the window is hidden.
ClipListWidget *buildClipListWidget(ClipItemManager &manager,
                                    ClipboardShortcutManager *shortcuts, CloudSyncManager *cloud,
                                    QWidget *parent = nullptr);

} // namespace tallybird

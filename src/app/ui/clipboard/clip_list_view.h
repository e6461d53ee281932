#pragma once

// The scrolling history list over the history manager's model, painted by ClipItemDelegate.
// The model tells the view what a batch changed (rows on top, rows at the end, a reset), and
// the view's layout follows in proportion to the change: it keeps every row's height as the
// running top edges of the rows (RowOffsets), measures only rows that arrive or change, and
// finds the rows at a given height by binary search. Only a reset measures every row again
// at once; after a new row width a long list measures the rows at the viewport first and the
// others between events, keeping the row at the viewport's top edge in place.
//
// The view works out, once per event-loop turn after layout, which rows intersect the
// viewport (the visible window) from that geometry: those rows get the selection labels 0-9
// and a-z, the history manager hears when the first or last visible index changes, and the
// delegate keeps laid-out rows only within one viewport height around the viewport. The
// keyboard focus is the view's currentIndex() and nothing else. The view moves it from row to
// row, pages with an eased scroll and keeps the focused row fully in view. While the search
// bar over it is open (ClipListWidget owns the bar), no row shows the focus.
//
// Keys are not handled here: ClipListWidget maps them to the operations below.
//
// Every asynchronous operation re-checks the view's state after each wait, since the history
// may change meanwhile; a view that is gone simply never resumes them.

#include "clip_item_delegate.h"
#include "clip_item_row.h"
#include "clip_list_model.h"
#include "row_offsets.h"

#include <QByteArray>
#include <QAbstractItemView>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QScrollBar;
class QTimer;

namespace tallybird {

class ClipImageCache;

class ClipListView : public QAbstractItemView
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPageAnimation{220};
    static constexpr std::chrono::milliseconds kRevealAnimation{120};
    static constexpr int kMaxLabels = 36;
    // Up to this many rows, a new row width measures every row at once; a longer list measures
    // the rows around the viewport at once and the others in slices between events.
    static constexpr int kEagerRemeasureRows = 2000;

    // Time seams. `animate` moves `bar` to `to` over `duration` (ease-out) and then calls
    // `done`; the default is a QVariantAnimation with QEasingCurve::OutCubic.
    using Animate = std::function<void(QScrollBar *bar, int to, std::chrono::milliseconds duration,
                                       std::function<void()> done)>;
    static void setAnimateForTesting(Animate animate);

    ClipListView(ClipListModel &model, ClipImageCache &images, QWidget *parent = nullptr);
    ~ClipListView() override;

    ClipListModel &clipModel() const { return m_model; }
    ClipItemDelegate &delegate() const { return *m_delegate; }

    // State, for the key handlers and for tests.
    const QList<int> &visibleIndices() const { return m_visibleIndices; }
    int firstVisibleIndex() const { return m_visibleIndices.isEmpty() ? -1 : m_visibleIndices.first(); }
    int lastVisibleIndex() const { return m_visibleIndices.isEmpty() ? -1 : m_visibleIndices.last(); }
    int visualIndexOf(int itemIndex) const;
    // The row that holds or last held the keyboard focus (currentIndex()), -1 for none.
    int focusedIndex() const { return currentIndex().isValid() ? currentIndex().row() : -1; }
    int itemCount() const { return m_itemCount; }
    bool isPaging() const { return m_isPaging; }
    bool searchActive() const { return m_searchActive; }
    // The row of entry `itemIndex` as it is drawn now, with its label and marks.
    ClipItemRow rowAt(int itemIndex) const;
    // Whether the delegate keeps the row laid out (it lies around the viewport).
    bool isRowBuilt(int itemIndex) const;
    // True when the row holds the keyboard focus.
    bool rowHasFocus(int itemIndex) const;
    // Where a menu for row `itemIndex` opens from the keyboard: inside the row, by its text.
    QPoint menuPointFor(int itemIndex) const;
    // The rows' vertical geometry, in content coordinates (measured first when it is stale).
    const RowOffsets &rowGeometry() const;
    // Measures every row again, as a reset does.
    void relayoutAllRows();
    // Rows not yet measured at the current row width (they keep the height of the last one).
    int staleRowCount() const { return m_staleCount; }

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;

    // Operations behind the list's keys.
    QCoro::Task<void> scrollToNextItem() { return moveFocusBy(+1); }
    QCoro::Task<void> scrollToPreviousItem() { return moveFocusBy(-1); }
    QCoro::Task<void> scrollToNextPage() { return scrollPageBy(+1); }
    QCoro::Task<void> scrollToPreviousPage() { return scrollPageBy(-1); }
    // Home and End: the first and the last loaded row. Reaching the last row reports the
    // visible range like any scroll, so the core may send older entries; the focus stays on
    // the row it reached (End again goes on to the new last row).
    QCoro::Task<void> scrollToFirstItem() { return focusEdgeItem(false); }
    QCoro::Task<void> scrollToLastItem() { return focusEdgeItem(true); }
    QCoro::Task<void> focusVisualIndex(int visualIndex);
    // Focuses entry `itemIndex` (revealing its row) and brings the visible window up to date.
    QCoro::Task<void> focusItemIndex(int itemIndex);
    QCoro::Task<void> requestFocusForIndex(int itemIndex);
    QCoro::Task<void> updateVisibleWindow();

    // The search bar opened with `field` taking the keys: no row shows the focus meanwhile.
    void beginSearch(QWidget *field);
    // The search bar closed: the focus goes back to the row that had it, else the first
    // visible one.
    void endSearch();

    // What rows are drawn with; setting it rebuilds the rows.
    void setRowContext(ClipItemRowContext context);
    // Rebuild the rows (a watched state of another service changed).
    void rebuildRows();

signals:
    // The first or last visible index changed; (-1, -1) once the list has no visible rows.
    void visibleRangeChanged(int firstVisibleIndex, int lastVisibleIndex);
    // A click on a row that takes the focus. The second click of a double-click is part of the
    // first one and is not reported again.
    void itemTapped(int itemIndex);
    // The row's menu is asked for at `globalPos`: a right click on row `itemIndex`, or the
    // keyboard's context-menu event for the focused row.
    void contextMenuRequested(int itemIndex, const QPoint &globalPos);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &) override {}
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The model's row count changed (rows inserted or removed, or a reset).
    void onRowsChanged();
    void scheduleVisibleWindowUpdate(bool restoreFocusIfNeeded = false);
    bool listOwnsFocus() const;
    bool isRowFocusable(int itemIndex) const;
    void setFocusedRow(int itemIndex);
    QCoro::Task<void> restoreVisibleFocusIfNeeded();
    QCoro::Task<bool> ensureFocusedItemFullyVisible(int itemIndex);
    QCoro::Task<void> moveFocusBy(int delta);
    QCoro::Task<void> scrollPageBy(int direction);
    QCoro::Task<void> focusEdgeItem(bool last);
    int viewportExtent() const;
    // The rows intersecting [from, to) of the viewport's coordinates, top to bottom.
    QList<int> rowsInBand(int from, int to) const;
    void syncDelegateGeometry();
    // Row heights: measured by the delegate, kept in m_rows while the width stays.
    struct Measured
    {
        int height;
        bool provisional; // measured without the entry's bytes
    };
    Measured measure(int row) const;
    Measured measure(int row, const QStyleOptionViewItem &option) const;
    void ensureGeometry() const;
    void invalidateGeometry();
    // A new row width or pixel ratio: every row's height is stale.
    void onRowWidthChanged();
    // Measures the stale rows of [first, last] (the others keep their height).
    void refreshRun(int first, int last);
    // Measures the stale rows around the viewport; answers whether there were any.
    bool refreshStaleBand();
    void scheduleStaleSlice();
    void measureStaleSlice();
    // Runs `change` to row heights keeping the row at the viewport's top edge where it is.
    void keepingTopRow(const std::function<void()> &change);
    Measured staleHeight(int row) const;
    bool isStale(int row) const;
    // Row `row` has a height for the current width (`provisional`: without its bytes).
    void setMeasured(int row, bool provisional);
    void onRowsRemoved(int start, int end);
    void updateSpinner();
    // Keeps a row index as the focus across a change that moved the entries under it.
    void keepFocusedRow(int row);
    void restyleScrollBar();

    QCoro::Task<void> afterFrame();
    QCoro::Task<void> animateScroll(int to, std::chrono::milliseconds duration);

    ClipListModel &m_model;
    QPointer<ClipListModel> m_modelAlive{&m_model};
    ClipImageCache &m_images;
    ClipItemDelegate *m_delegate = nullptr;
    QPointer<QWidget> m_searchField; // while the search bar is open
    QTimer *m_spinnerTimer = nullptr;

    QList<int> m_visibleIndices;
    bool m_searchActive = false;
    bool m_isPaging = false;
    bool m_visibleWindowUpdateScheduled = false;
    bool m_restoreFocusPending = false;
    int m_itemCount = 0;
    int m_rowBeforeChange = -1; // the focused row while the model changes under it
    int m_focusRemoved = -1;    // the first removed row, when the focused row is removed
    bool m_firstShowDone = false;
    int m_pressedRow = -1;

    // Every row's top edge at the delegate's row width; rebuilt whole only after a reset,
    // else changed row by row.
    mutable RowOffsets m_rows;
    mutable bool m_geometryValid = false;
    // One byte per row, beside m_rows: the row's height is from another width (kStale), or
    // it was measured without its bytes (kProvisional); either is measured again when its
    // bytes come back.
    enum RowFlag : std::uint8_t { kStale = 1, kProvisional = 2 };
    mutable std::vector<std::uint8_t> m_rowFlags;
    mutable int m_staleCount = 0;
    int m_staleCursor = 0; // where the next slice goes on looking
    bool m_staleSliceScheduled = false;
};

// Runs a list operation without waiting for it; a failure is logged, never thrown.
void detachListTask(QCoro::Task<void> task, const char *what);

} // namespace tallybird

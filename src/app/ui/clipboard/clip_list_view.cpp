#include "clip_list_view.h"

#include "clip_image_cache.h"
#include "clip_list_model.h"
#include "pending_result.h"
#include "theme.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tallybird {

namespace {

// Shared by all views of the process. While it is empty, animateScroll() uses defaultAnimate().
ClipListView::Animate s_animate;

// Eases the bar from its present value to the target. The animation is a child of the bar and
// deletes itself when it stops, so no one has to keep a pointer to it.
void defaultAnimate(QScrollBar *bar, int to, std::chrono::milliseconds duration,
                    std::function<void()> done)
{
    auto *animation = new QVariantAnimation(bar);
    animation->setStartValue(bar->value());
    animation->setEndValue(to);
    animation->setDuration(int(duration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                     [bar](const QVariant &v) { bar->setValue(v.toInt()); });
    QObject::connect(animation, &QVariantAnimation::finished, bar, [bar, to, done] {
        // The bar is put on the exact target before done() runs, so a coroutine resumed by it
        // already reads the final offset.
        bar->setValue(to);
        done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// Runs a task nobody awaits. An exception would otherwise have no one to receive it, so it ends
// here as a warning. Only the pointer of the name is kept, not its text, so it must outlive the
// task; the callers here pass string literals.
void detachListTask(QCoro::Task<void> task, const char *what)
{
    // The lambda captures nothing: task and name are parameters, which are copied into the
    // coroutine frame and so survive the closure, which is gone after this statement.
    [](QCoro::Task<void> t, const char *name) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            qWarning("%s failed: %s", name, e.what());
        } catch (...) {
            qWarning("%s failed", name);
        }
    }(std::move(task), what);
}

// A replacement has to call the function it is given, sooner or later, because animateScroll()
// waits for that call. Setting an empty one brings the eased default back.
void ClipListView::setAnimateForTesting(Animate animate)
{
    s_animate = std::move(animate);
}

ClipListView::ClipListView(ClipListModel &model, ClipImageCache &images, QWidget *parent)
    : QAbstractItemView(parent), m_model(model), m_images(images)
{
    setObjectName(QStringLiteral("clipListView"));
    m_delegate = new ClipItemDelegate(m_images, this);
    setItemDelegate(m_delegate);
    setModel(&m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoScroll(false); // the view scrolls a focused row into view itself, eased
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(40);
    connect(m_spinnerTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    // The focused row across a reset: the same index, clamped, not the first row.
    connect(&m_model, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_rowBeforeChange = focusedIndex(); });
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        keepFocusedRow(std::exchange(m_rowBeforeChange, -1));
        onRowsChanged();
    });
    connect(&m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { m_rowBeforeChange = focusedIndex(); });
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Rows are inserted above it: the focus stays on its row index.
        m_rowBeforeChange = -1;
        onRowsChanged();
    });
    // A focused row that goes leaves the focus on the row that takes its place (see
    // rowsAboutToBeRemoved).
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int start, int end) {
                onRowsRemoved(start, end);
                keepFocusedRow(std::exchange(m_focusRemoved, -1));
            });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &ClipListView::onRowsChanged);
    // Rows moved around as a whole (not something the history does): measure them again.
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &ClipListView::invalidateGeometry);
    connect(&m_model, &QAbstractItemModel::rowsMoved, this, &ClipListView::invalidateGeometry);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { scheduleVisibleWindowUpdate(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { scheduleVisibleWindowUpdate(); });
    connect(&m_images, &ClipImageCache::ready, viewport(), qOverload<>(&QWidget::update));
    // A row whose picture is decoded draws from the cache: its megabytes of bytes can go, and
    // come back when the cache no longer has that picture.
    connect(&m_images, &ClipImageCache::pictureHeld, &m_model,
            [model = &m_model](const QString &id) { model->setPictureHeld(id, true); });
    connect(&m_images, &ClipImageCache::pictureMissing, &m_model,
            [model = &m_model](const QString &id) { model->setPictureHeld(id, false); });
    connect(&m_images, &ClipImageCache::released, &m_model,
            [model = &m_model] { model->forgetHeldPictures(); });
    connect(&Theme::instance(), &Theme::schemeChanged, this, [this] {
        restyleScrollBar();
        rebuildRows();
    });
    restyleScrollBar();
    onRowsChanged();
}

ClipListView::~ClipListView()
{
    // The pictures this view decoded go with it: rows shown later need their bytes again.
    if (m_modelAlive)
        m_model.forgetHeldPictures();
}

// ---- rows ------------------------------------------------------------------------------------

void ClipListView::onRowsChanged()
{
    m_itemCount = m_model.rowCount();
    if (m_itemCount > 0) {
        // A focused row that went with its entry moves to the last row.
        const int focused = focusedIndex();
        if (!currentIndex().isValid() && m_rowBeforeChange >= 0)
            keepFocusedRow(m_rowBeforeChange);
        else if (focused >= m_itemCount)
            keepFocusedRow(m_itemCount - 1);
    } else {
        m_restoreFocusPending = false;
        const bool hadVisible = !m_visibleIndices.isEmpty();
        m_visibleIndices.clear();
        m_delegate->setVisibleRows({});
        if (hadVisible)
            emit visibleRangeChanged(-1, -1);
    }
    scheduleVisibleWindowUpdate(true);
    updateSpinner();
    viewport()->update();
}

// Runs from the base class connection, when the model already holds the new rows but m_rows does
// not. The new heights are spliced in where that is possible; otherwise everything is measured
// again at the next layout.
void ClipListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // Copied at the start, since the constructor's rowsInserted lambda clears the member once this
    // method is done.
    const int before = m_rowBeforeChange;
    // Only the new rows are measured; the rows below them move down by what they take.
    if (m_geometryValid && !parent.isValid() && start >= 0 && start <= m_rows.count()) {
        std::vector<int> heights;
        std::vector<std::uint8_t> flags;
        heights.reserve(std::size_t(end - start + 1));
        flags.reserve(std::size_t(end - start + 1));
        for (int row = start; row <= end; ++row) {
            const Measured m = measure(row);
            heights.push_back(m.height);
            flags.push_back(m.provisional ? kProvisional : 0);
        }
        m_rows.insert(start, heights);
        // Heights and flags are parallel: entry i of each describes row i, so each insertion or
        // removal has to be made in both. New rows are measured at the present width and so are
        // not stale, which leaves m_staleCount as it is.
        m_rowFlags.insert(m_rowFlags.begin() + start, flags.begin(), flags.end());
        // The cursor keeps pointing at the same row: with the cursor at 100, five rows inserted at
        // 10 move it to 105.
        if (start <= m_staleCursor)
            m_staleCursor += int(heights.size());
        if (m_rows.count() != m_model.rowCount() || m_rowFlags.size() != std::size_t(m_rows.count()))
            invalidateGeometry(); // out of step with the model: measure it whole
    } else {
        invalidateGeometry();
    }
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    // The focus is a row index: rows inserted above the focused row do not carry it down.
    if (before >= 0 && start <= before)
        keepFocusedRow(before);
}

void ClipListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The row that takes the place of a focused row that goes keeps the focus (the next one,
    // or the new last row), not the row above as the base class would have it.
    const int focused = focusedIndex();
    m_focusRemoved = !parent.isValid() && focused >= start && focused <= end ? start : -1;
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void ClipListView::onRowsRemoved(int start, int end)
{
    // The model has already dropped the rows, so the old count less the removed ones has to equal
    // its present count. If it does not, the heights cannot be matched to rows and are measured
    // whole.
    if (m_geometryValid && start >= 0 && end >= start && end < m_rows.count()
        && m_rows.count() - (end - start + 1) == m_model.rowCount()) {
        m_rows.remove(start, end - start + 1);
        const auto from = m_rowFlags.begin() + start;
        const auto to = m_rowFlags.begin() + end + 1;
        // Rows that leave while still waiting to be measured are taken off the count before their
        // flags are erased; otherwise the slices would look for stale rows that no longer exist.
        m_staleCount -= int(std::count_if(from, to, [](std::uint8_t f) { return f & kStale; }));
        m_rowFlags.erase(from, to);
        // With rows 10 to 14 removed, a cursor at 20 moves to 15, and one at 12 falls back to 10,
        // the first row after the gap.
        if (m_staleCursor > end)
            m_staleCursor -= end - start + 1;
        else if (m_staleCursor > start)
            m_staleCursor = start;
    } else
        invalidateGeometry();
    updateGeometries();
}

void ClipListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                               const QList<int> &roles)
{
    const int first = std::max(0, topLeft.row());
    const int last = std::min(bottomRight.row(), m_model.rowCount() - 1);
    std::vector<std::pair<int, Measured>> heights; // rows measured again
    if (roles.contains(ClipListModel::EntryRole)) {
        // An entry's bytes came back: only its own row is built again, and only a row measured
        // without them can change height. (Rows measured before they gave their bytes up keep
        // their height.)
        for (int row = first; row <= last; ++row) {
            const ClipItem *entry = m_model.itemAt(row);
            if (!entry)
                continue;
            m_delegate->rebuildRow(entry->id());
            if (m_geometryValid && row < m_rows.count()
                && (m_rowFlags[std::size_t(row)] & (kStale | kProvisional)))
                heights.emplace_back(row, measure(row));
        }
    } else {
        m_delegate->rebuildRows();
        // A row that is drawn differently may take another height (the placeholder, a picture
        // whose size is now known); a mark such as the spinner or the pin does not change it.
        const bool markOnly = roles == QList<int>{ClipListModel::RemoteCopyingRole}
            || roles == QList<int>{ClipListModel::PinnedRole};
        if (!markOnly && m_geometryValid) {
            for (int row = first; row <= last && row < m_rows.count(); ++row)
                heights.emplace_back(row, measure(row));
        }
    }
    for (const auto &[row, m] : heights)
        setMeasured(row, m.provisional);
    const bool resized = std::any_of(heights.begin(), heights.end(), [this](const auto &rm) {
        return rm.second.height != m_rows.height(rm.first);
    });
    if (resized) {
        // A row above the viewport that grows or shrinks does not move what is on screen.
        keepingTopRow([&] {
            for (const auto &[row, m] : heights)
                m_rows.setHeight(row, m.height);
        });
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    updateSpinner();
    viewport()->update();
}

// ---- geometry --------------------------------------------------------------------------------

ClipListView::Measured ClipListView::measure(int row) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return measure(row, option);
}

// Takes a prepared option so that a loop over many rows sets it up once. The result says whether
// the height is provisional, that is, measured without the bytes that decide it.
ClipListView::Measured ClipListView::measure(int row, const QStyleOptionViewItem &option) const
{
    const int height = m_delegate->sizeHint(option, m_model.index(row)).height();
    // Without its bytes a text measures as one line, and an image without bytes or a known
    // size as a line of text: such a row is measured again when its bytes come back.
    const ClipItem *entry = m_model.itemAt(row);
    const bool provisional = entry && entry->data().isEmpty()
        && (!isImageFormat(entry->format()) || m_model.heldImageSize(entry->id()).isEmpty());
    return {height, provisional};
}

// Measures all rows if the heights are not valid, and does nothing otherwise. It is const and
// called from the coordinate queries, so those can be asked at any time after an invalidation.
void ClipListView::ensureGeometry() const
{
    if (m_geometryValid)
        return;
    // Set before the loop, so a call that comes back here while rows are being measured returns
    // instead of starting over.
    m_geometryValid = true;
    const int n = m_model.rowCount();
    std::vector<int> heights;
    heights.reserve(std::size_t(n));
    m_rowFlags.assign(std::size_t(n), 0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = 0; row < n; ++row) {
        const Measured m = measure(row, option);
        heights.push_back(m.height);
        if (m.provisional)
            m_rowFlags[std::size_t(row)] = kProvisional;
    }
    m_rows.reset(heights);
    // The flags were assigned afresh above and none of them holds kStale, so the count that goes
    // with them is zero.
    m_staleCount = 0;
}

// ---- a new row width -------------------------------------------------------------------------

void ClipListView::onRowWidthChanged()
{
    // There are no heights to mark as stale, so the next layout measures every row at the new
    // width anyway.
    if (!m_geometryValid) {
        invalidateGeometry();
        return;
    }
    // The flag is added to the others, so a row that was provisional stays marked as such until it
    // is measured.
    for (std::uint8_t &f : m_rowFlags)
        f |= kStale;
    m_staleCount = m_rows.count();
    m_staleCursor = 0;
    if (m_rows.count() <= kEagerRemeasureRows) {
        keepingTopRow([this] { refreshRun(0, m_rows.count() - 1); });
    } else {
        // The rows in and around the viewport first: those are what the user sees.
        refreshStaleBand();
        scheduleStaleSlice();
    }
    viewport()->update();
}

bool ClipListView::isStale(int row) const
{
    return std::size_t(row) < m_rowFlags.size() && (m_rowFlags[std::size_t(row)] & kStale);
}

// Replaces the whole flag byte, which ends both states at once, and takes the row off m_staleCount
// if it was stale. The count has to equal the number of stale flags, since the slices go on until
// it reaches zero.
void ClipListView::setMeasured(int row, bool provisional)
{
    if (row < 0 || std::size_t(row) >= m_rowFlags.size())
        return;
    std::uint8_t &f = m_rowFlags[std::size_t(row)];
    if (f & kStale)
        --m_staleCount;
    f = provisional ? kProvisional : 0;
}

// The kept height is returned as provisional, so the row stops being stale now, and dataChanged()
// measures it properly when the entry's bytes arrive.
ClipListView::Measured ClipListView::staleHeight(int row) const
{
    // A text whose bytes the model let go keeps the height it had until they come back (it is
    // measured then): measured without them it would shrink to one line.
    const ClipItem *entry = m_model.itemAt(row);
    if (entry && entry->data().isEmpty() && !isImageFormat(entry->format()))
        return {m_rows.height(row), true};
    return measure(row);
}

// Brings the stale rows between first and last, both included, up to date. Rows that are not stale
// pass their present height through, so the whole run can be stored with a single setHeights()
// call. An empty run does nothing.
void ClipListView::refreshRun(int first, int last)
{
    last = std::min(last, m_rows.count() - 1);
    if (first > last)
        return;
    std::vector<int> heights;
    heights.reserve(std::size_t(last - first + 1));
    for (int row = first; row <= last; ++row) {
        if (!isStale(row)) {
            heights.push_back(m_rows.height(row));
            continue;
        }
        const Measured m = staleHeight(row);
        heights.push_back(m.height);
        setMeasured(row, m.provisional);
    }
    m_rows.setHeights(first, heights);
}

// Runs a change of heights while the row at the top edge stays where it is. At offset 250 with the
// top row starting at 200, the view is 50 into it; if rows above grow by 30 the row starts at 230
// and the bar goes to 280. The change must not add or remove rows, because the anchor is
// remembered by index.
void ClipListView::keepingTopRow(const std::function<void()> &change)
{
    QScrollBar *bar = verticalScrollBar();
    const int y = bar->value();
    const int anchor = m_rows.rowAt(y);
    const int into = anchor >= 0 ? y - m_rows.top(anchor) : 0;
    change();
    // The new range has to be in place before the value is set, as a scroll bar clamps its value
    // to its range.
    updateGeometries();
    if (anchor >= 0 && anchor < m_rows.count()) {
        // If the top row itself shrank, the distance into it is cut to its last pixel: 50 into a
        // row now 20 high becomes 19.
        const int to = m_rows.top(anchor) + std::min(into, std::max(0, m_rows.height(anchor) - 1));
        bar->setValue(std::clamp(to, bar->minimum(), bar->maximum()));
    }
}

// Measures the stale rows from one viewport height above to one below the visible part, and says
// whether there were any. Rows still stale after the last round are left to the slices.
bool ClipListView::refreshStaleBand()
{
    if (m_staleCount <= 0)
        return false;
    const int H = viewport()->height();
    bool any = false;
    // Rows that get shorter bring more rows into the band: a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        // Taken anew each round, since new heights change which rows fall into the band. For a
        // viewport 600 high it reaches from -600 to 1200.
        const QList<int> band = rowsInBand(-H, 2 * H);
        const bool stale = std::any_of(band.begin(), band.end(), [this](int row) {
            return isStale(row);
        });
        if (!stale)
            break;
        any = true;
        keepingTopRow([&] { refreshRun(band.first(), band.last()); });
    }
    return any;
}

void ClipListView::scheduleStaleSlice()
{
    if (m_staleCount <= 0 || m_staleSliceScheduled)
        return;
    // At most one slice is queued at a time, however many callers ask for one.
    m_staleSliceScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_staleSliceScheduled = false;
        measureStaleSlice();
    });
}

// Measures stale rows for a few milliseconds, then queues the next slice, so input and painting
// get their turn in between. The chain ends by itself, because scheduleStaleSlice() does nothing
// once m_staleCount is zero.
void ClipListView::measureStaleSlice()
{
    if (m_staleCount <= 0 || !m_geometryValid)
        return;
    constexpr int kRun = 64;
    constexpr qint64 kSliceNs = 4'000'000; // well inside a frame
    QElapsedTimer clock;
    clock.start();
    // One call wraps the whole slice, so the range and the scroll position are corrected once and
    // not after each run.
    keepingTopRow([&] {
        const int n = int(m_rowFlags.size());
        int looked = 0; // rows looked at from the cursor, so a full turn ends the search
        // The clock is read between runs, not within one, so a slice can go over its time by up to
        // one run of 64 rows.
        while (m_staleCount > 0 && clock.nsecsElapsed() < kSliceNs && looked < n) {
            if (m_staleCursor >= n)
                m_staleCursor = 0;
            if (!isStale(m_staleCursor)) {
                ++m_staleCursor;
                ++looked;
                continue;
            }
            // The last run is cut off at the end of the list. With 1000 rows and the cursor at 990
            // it covers 990 to 999, counts 10 rows as looked at, and the next turn starts again
            // from row 0.
            const int last = std::min(n, m_staleCursor + kRun) - 1;
            refreshRun(m_staleCursor, last);
            looked += last - m_staleCursor + 1;
            m_staleCursor = last + 1;
        }
        if (looked >= n && m_staleCount > 0
            && std::none_of(m_rowFlags.begin(), m_rowFlags.end(),
                            [](std::uint8_t f) { return f & kStale; }))
            m_staleCount = 0; // out of step: nothing is stale
    });
    if (m_staleCount < 0)
        m_staleCount = 0;
    viewport()->update();
    scheduleStaleSlice();
}

// Only marks the heights as invalid; they are measured by the next caller of ensureGeometry() or
// by the delayed layout. The stale count goes to zero because a full measurement leaves nothing
// for the slices to do.
void ClipListView::invalidateGeometry()
{
    m_geometryValid = false;
    m_staleCount = 0;
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// The reference is to the live member, so its contents change with the rows.
const RowOffsets &ClipListView::rowGeometry() const
{
    ensureGeometry();
    return m_rows;
}

// Unlike invalidateGeometry(), this measures at once, so the heights and the scroll range are
// current when it returns.
void ClipListView::relayoutAllRows()
{
    m_geometryValid = false;
    m_staleCount = 0;
    ensureGeometry();
    updateGeometries();
    viewport()->update();
}

void ClipListView::doItemsLayout()
{
    ensureGeometry();
    QAbstractItemView::doItemsLayout();
}

void ClipListView::reset()
{
    // The base class goes first and clears the current index; the focus comes back later, in the
    // constructor's modelReset lambda.
    QAbstractItemView::reset();
    // Resets come with short lists (a first page, search results): every row is measured.
    invalidateGeometry();
}

// Sets the scroll range from the total height: 5000 pixels of rows in a viewport 600 high scroll
// from 0 to 4400, and rows that all fit give a range of 0. A changed range queues a visible window
// update through the rangeChanged connection.
void ClipListView::updateGeometries()
{
    ensureGeometry();
    const int H = viewport()->height();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(std::max(1, H));
    bar->setRange(0, std::max(0, m_rows.totalHeight() - H));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

int ClipListView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

// The result is in viewport coordinates, so a row above the visible part has a negative top. Both
// row counts are checked, since the model and m_rows can differ for a moment while a change is
// being handled.
QRect ClipListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != &m_model || index.row() >= m_model.rowCount())
        return {};
    ensureGeometry();
    if (index.row() >= m_rows.count())
        return {};
    return QRect(0, m_rows.top(index.row()) - verticalOffset(), viewport()->width(),
                 m_rows.height(index.row()));
}

QModelIndex ClipListView::indexAt(const QPoint &point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    ensureGeometry();
    const int row = m_rows.rowAt(point.y() + verticalOffset());
    return row >= 0 && row < m_model.rowCount() ? m_model.index(row) : QModelIndex();
}

// Jumps without easing. The eased way, used for focus moves, is ensureFocusedItemFullyVisible().
void ClipListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const QRect r = visualRect(index);
    const int H = viewport()->height();
    if (!r.isValid() || H <= 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    const int top = r.top() + bar->value(); // in content coordinates
    int to = bar->value();
    switch (hint) {
    case EnsureVisible:
        // A row taller than the viewport cannot fit, so its top edge is what gets shown.
        if (r.top() < 0 || r.height() > H)
            to = top;
        else if (r.top() + r.height() > H)
            to = top + r.height() - H;
        break;
    case PositionAtTop:
        to = top;
        break;
    case PositionAtBottom:
        to = top + r.height() - H;
        break;
    case PositionAtCenter:
        to = top - (H - r.height()) / 2;
        break;
    }
    bar->setValue(std::clamp(to, bar->minimum(), bar->maximum()));
}

// Gives the row a cursor action leads to, without moving there. The result is clamped to the list,
// so going up from the first row stays on it, and with no current row every action gives the
// first.
QModelIndex ClipListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int n = m_model.rowCount();
    if (n == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_model.index(0);
    ensureGeometry();
    const int row = std::min(current.row(), n - 1);
    const int H = viewport()->height();
    int to = row;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        to = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        to = row + 1;
        break;
    case MoveHome:
        to = 0;
        break;
    case MoveEnd:
        to = n - 1;
        break;
    case MovePageUp: {
        // One page up is the row found one viewport height above the top of this one. When that
        // lies outside the rows, the first row is taken; page down does the same with the last.
        const int found = m_rows.rowAt(m_rows.top(row) - H);
        to = found < 0 ? 0 : found;
        break;
    }
    case MovePageDown: {
        const int found = m_rows.rowAt(m_rows.top(row) + H);
        to = found < 0 ? n - 1 : found;
        break;
    }
    case MoveLeft:
    case MoveRight:
        break;
    }
    return m_model.index(std::clamp(to, 0, n - 1));
}

void ClipListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    // QRect::bottom() is the last pixel inside the rectangle, while rowsInBand() takes an end that
    // is not included, hence the + 1.
    const QList<int> rows = rowsInBand(rect.top(), rect.bottom() + 1);
    QItemSelection selection;
    if (!rows.isEmpty())
        selection.select(m_model.index(rows.first()), m_model.index(rows.last()));
    selectionModel()->select(selection, command);
}

QRegion ClipListView::visualRegionForSelection(const QItemSelection &selection) const
{
    const int H = viewport()->height();
    const QList<int> shown = rowsInBand(0, H);
    QRegion region;
    if (shown.isEmpty())
        return region;
    for (const QItemSelectionRange &range : selection) {
        if (range.parent().isValid())
            continue;
        // Each range is cut down to the rows on screen, so a selection over the whole list costs
        // no more than one over the visible rows.
        const int from = std::max(range.top(), shown.first());
        const int to = std::min(range.bottom(), shown.last());
        if (from > to)
            continue;
        const QRect a = visualRect(m_model.index(from));
        const QRect b = visualRect(m_model.index(to));
        region += QRect(a.topLeft(), b.bottomRight());
    }
    return region;
}

// Makes the row, or the last one if the list got shorter, the current index. A negative row means
// there is nothing to keep.
void ClipListView::keepFocusedRow(int row)
{
    if (row < 0 || m_model.rowCount() == 0)
        return;
    row = std::min(row, m_model.rowCount() - 1);
    if (hasFocus())
        m_restoreFocusPending = true; // the focused row may now be out of view
    selectionModel()->setCurrentIndex(m_model.index(row), QItemSelectionModel::NoUpdate);
}

void ClipListView::restyleScrollBar()
{
    // A slim rounded handle in the theme's colours instead of the platform's stepped bar.
    const ColorScheme &scheme = Theme::instance().scheme();
    QColor handle = scheme.outline.isValid() ? scheme.outline : scheme.onSurfaceVariant;
    handle.setAlpha(150);
    verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                       " min-height: 32px; margin: 0 2px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                       " { background: none; }")
            .arg(handle.name(QColor::HexArgb)));
}

void ClipListView::setRowContext(ClipItemRowContext context)
{
    m_delegate->setContext(std::move(context));
    viewport()->update();
}

// Measured heights are left as they are here; relayoutAllRows() is the call that measures the rows
// again.
void ClipListView::rebuildRows()
{
    m_delegate->rebuildRows();
    viewport()->update();
    updateSpinner();
}

// An index outside the list gives an empty row, not an error.
ClipItemRow ClipListView::rowAt(int itemIndex) const
{
    if (itemIndex < 0 || itemIndex >= m_model.rowCount())
        return {};
    return m_delegate->rowFor(m_model.index(itemIndex));
}

// Asks the delegate for a row it already has, by entry id, so that asking does not build one.
bool ClipListView::isRowBuilt(int itemIndex) const
{
    const ClipItem *entry = m_model.itemAt(itemIndex);
    return entry && m_delegate->builtRow(entry->id());
}

// Turns a model row into its place among the rows on screen: with rows 4, 5 and 6 visible, row 5
// gives 1. A row that is not visible gives -1. focusVisualIndex() goes the other way.
int ClipListView::visualIndexOf(int itemIndex) const
{
    return int(m_visibleIndices.indexOf(itemIndex));
}

bool ClipListView::rowHasFocus(int itemIndex) const
{
    return hasFocus() && !m_searchActive && currentIndex().isValid()
        && currentIndex().row() == itemIndex;
}

bool ClipListView::isRowFocusable(int itemIndex) const
{
    // A row whose files are being fetched takes neither taps nor the focus.
    return itemIndex >= 0 && itemIndex < m_model.rowCount()
        && !m_model.index(itemIndex).data(ClipListModel::RemoteCopyingRole).toBool();
}

// The timer runs only while a remote copy is under way and real rows are showing, so an idle list
// is not repainted over and over.
void ClipListView::updateSpinner()
{
    if (m_model.hasRemoteCopies() && !m_model.showsPlaceholder()) {
        if (!m_spinnerTimer->isActive())
            m_spinnerTimer->start();
    } else {
        m_spinnerTimer->stop();
    }
}

// ---- the visible window ----------------------------------------------------------------------

bool ClipListView::listOwnsFocus() const
{
    if (m_searchField && m_searchField->hasFocus())
        return true;
    return hasFocus();
}

// Many changes in one event lead to a single update. The wish to restore the focus is noted before
// the early return, so it is not lost when an update is already queued.
void ClipListView::scheduleVisibleWindowUpdate(bool restoreFocusIfNeeded)
{
    if (restoreFocusIfNeeded && listOwnsFocus())
        m_restoreFocusPending = true;
    if (m_visibleWindowUpdateScheduled)
        return;
    m_visibleWindowUpdateScheduled = true;
    // After the current event is done, which is after the pending layout has run.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update starts, so a scroll or change made during it can queue another
        // one.
        m_visibleWindowUpdateScheduled = false;
        detachListTask(updateVisibleWindow(), "Visible window update");
    });
}

// Gives the rows that touch the band from `from` up to but not including `to`, in viewport
// coordinates and in ascending order. At offset 100 a band of 0 to 600 covers content 100 to 700.
// An empty or reversed band gives no rows.
QList<int> ClipListView::rowsInBand(int from, int to) const
{
    QList<int> rows;
    ensureGeometry();
    const int n = std::min(m_model.rowCount(), m_rows.count());
    if (n == 0 || to <= from)
        return rows;
    const int offset = verticalOffset();
    // The first row whose bottom lies below `from`, then down while rows start above `to`.
    int first = m_rows.rowAt(std::max(0, from + offset));
    // No row at that position: either the band starts past the last row and is empty, or the
    // search starts from the first row.
    if (first < 0) {
        if (from + offset >= m_rows.totalHeight())
            return rows;
        first = 0;
    }
    for (int i = first; i < n && m_rows.top(i) < to + offset; ++i) {
        if (m_rows.bottom(i) > from + offset)
            rows.append(i);
    }
    return rows;
}

QCoro::Task<void> ClipListView::updateVisibleWindow()
{
    ensureGeometry();
    const int H = viewport()->height();
    if (!isVisible() || H <= 0)
        co_return;
    // Rows not measured at this width yet are measured before they count as on screen.
    if (refreshStaleBand())
        scheduleStaleSlice();

    // Rows are laid out top to bottom, so the rows that touch the viewport come in the order
    // of their top edges.
    const QList<int> band = rowsInBand(-H, 2 * H);
    QList<int> next;
    for (int i : band) {
        const QRect r = visualRect(m_model.index(i));
        if (r.top() + r.height() > 0 && r.top() < H)
            next.append(i);
    }
    const bool changed = next != m_visibleIndices;
    const int first = next.isEmpty() ? -1 : next.first();
    const int last = next.isEmpty() ? -1 : next.last();
    const bool rangeChanged = first != firstVisibleIndex() || last != lastVisibleIndex();

    // Laid-out rows: those up to one viewport height above and below, and the focused one.
    QList<QModelIndex> keep;
    keep.reserve(band.size() + 1);
    for (int i : band)
        keep.append(m_model.index(i));
    if (const int focused = focusedIndex(); focused >= 0 && !band.contains(focused))
        keep.append(m_model.index(focused));
    m_delegate->keepRows(keep);

    // Image bytes are held for the rows on screen (and a few around them) only.
    m_model.setDataWindow(first, last);
    if (changed || rangeChanged) {
        m_visibleIndices = next;
        m_delegate->setVisibleRows(next); // new labels
        viewport()->update();
    }
    if (rangeChanged)
        emit visibleRangeChanged(first, last);
    co_await restoreVisibleFocusIfNeeded();
}

QCoro::Task<void> ClipListView::restoreVisibleFocusIfNeeded()
{
    if (m_searchActive || m_visibleIndices.isEmpty() || !m_restoreFocusPending)
        co_return;
    const int focused = focusedIndex();
    if (rowHasFocus(focused)) {
        m_restoreFocusPending = false;
        co_return;
    }
    const int target = focused >= firstVisibleIndex() && focused <= lastVisibleIndex()
        ? focused
        : firstVisibleIndex();
    QPointer<ClipListView> guard(this);
    co_await requestFocusForIndex(target);
    if (guard)
        m_restoreFocusPending = false;
}

// ---- focus -----------------------------------------------------------------------------------

QCoro::Task<void> ClipListView::requestFocusForIndex(int itemIndex)
{
    if (m_searchActive || itemIndex < 0 || itemIndex >= m_itemCount)
        co_return;
    if (!isRowFocusable(itemIndex))
        co_return;
    setFocusedRow(itemIndex);
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
    QPointer<ClipListView> guard(this);
    const bool scrolled = co_await ensureFocusedItemFullyVisible(itemIndex);
    if (guard && scrolled)
        scheduleVisibleWindowUpdate();
}

void ClipListView::setFocusedRow(int itemIndex)
{
    selectionModel()->setCurrentIndex(m_model.index(itemIndex), QItemSelectionModel::NoUpdate);
}

// Scrolls by the least that shows the row and reports whether it scrolled. In a viewport 600 high,
// a row from 550 to 650 moves the bar by 50; a row already inside moves nothing and gives false.
QCoro::Task<bool> ClipListView::ensureFocusedItemFullyVisible(int itemIndex)
{
    if (itemIndex < 0 || itemIndex >= m_itemCount)
        co_return false;
    ensureGeometry();
    const int H = viewport()->height();
    if (H <= 0)
        co_return false;
    const QRect r = visualRect(m_model.index(itemIndex));
    const int top = r.top();
    const int bottom = top + r.height();
    QScrollBar *bar = verticalScrollBar();
    int to;
    if (top < 0)
        to = bar->value() + top;
    else if (bottom > H)
        to = bar->value() + (bottom - H);
    else
        co_return false;
    to = std::clamp(to, bar->minimum(), bar->maximum());
    QPointer<ClipListView> guard(this);
    co_await animateScroll(to, kRevealAnimation);
    if (!guard)
        co_return false;
    co_await afterFrame();
    co_return true;
}

QCoro::Task<void> ClipListView::moveFocusBy(int delta)
{
    if (m_searchActive || m_isPaging || m_itemCount <= 0)
        co_return;
    int base = 0;
    if (!m_visibleIndices.isEmpty())
        base = delta <= 0 ? lastVisibleIndex() + 1 : firstVisibleIndex() - 1;
    const int start = focusedIndex() >= 0 ? focusedIndex() : base;
    const int target = std::clamp(start + delta, 0, m_itemCount - 1);
    QPointer<ClipListView> guard(this);
    co_await requestFocusForIndex(target);
    if (!guard)
        co_return;
    co_await updateVisibleWindow();
}

int ClipListView::viewportExtent() const
{
    return viewport()->height();
}

QCoro::Task<void> ClipListView::scrollPageBy(int direction)
{
    if (m_searchActive || m_isPaging)
        co_return;
    const int E = viewportExtent();
    if (E <= 0)
        co_return;
    QScrollBar *bar = verticalScrollBar();
    const int current = bar->value();
    const int target = std::clamp(current + direction * E, bar->minimum(), bar->maximum());
    m_isPaging = true;
    QPointer<ClipListView> guard(this);
    try {
        if (std::abs(target - current) > 0) {
            co_await animateScroll(target, kPageAnimation);
            if (!guard)
                co_return;
            co_await afterFrame();
            if (!guard)
                co_return;
        }
        co_await updateVisibleWindow();
        if (!guard)
            co_return;
        if (!m_visibleIndices.isEmpty()) {
            co_await requestFocusForIndex(direction > 0 ? lastVisibleIndex() : firstVisibleIndex());
            if (!guard)
                co_return;
            co_await updateVisibleWindow();
            if (!guard)
                co_return;
        }
    } catch (...) {
        if (guard)
            m_isPaging = false;
        throw;
    }
    m_isPaging = false;
}

QCoro::Task<void> ClipListView::focusEdgeItem(bool last)
{
    if (m_searchActive || m_isPaging || m_itemCount <= 0)
        co_return;
    co_await focusItemIndex(last ? m_itemCount - 1 : 0);
}

QCoro::Task<void> ClipListView::focusVisualIndex(int visualIndex)
{
    const int itemIndex = visualIndex >= 0 && visualIndex < m_visibleIndices.size()
        ? m_visibleIndices[visualIndex]
        : -1;
    if (itemIndex < 0)
        co_return;
    co_await focusItemIndex(itemIndex);
}

QCoro::Task<void> ClipListView::focusItemIndex(int itemIndex)
{
    QPointer<ClipListView> guard(this);
    co_await requestFocusForIndex(itemIndex);
    if (!guard)
        co_return;
    co_await updateVisibleWindow();
}

// ---- waits -----------------------------------------------------------------------------------

QCoro::Task<void> ClipListView::afterFrame()
{
    PendingResult<bool> done;
    QTimer::singleShot(0, this, [done] { done.complete(true); });
    co_await done;
}

// Finishes only when the animation reports its end, whichever of the two animations is used.
QCoro::Task<void> ClipListView::animateScroll(int to, std::chrono::milliseconds duration)
{
    PendingResult<bool> done;
    auto finish = [done] { done.complete(true); };
    if (s_animate)
        s_animate(verticalScrollBar(), to, duration, finish);
    else
        defaultAnimate(verticalScrollBar(), to, duration, finish);
    co_await done;
}

// ---- the search bar ----------------------------------------------------------------------------

void ClipListView::beginSearch(QWidget *field)
{
    m_searchActive = true;
    m_searchField = field;
    viewport()->update();
}

void ClipListView::endSearch()
{
    if (!m_searchActive)
        return;
    m_searchActive = false;
    m_searchField.clear();
    QTimer::singleShot(0, this, [this] {
        if (m_searchActive)
            return; // reopened meanwhile
        const int target = focusedIndex() >= 0 ? focusedIndex()
            : !m_visibleIndices.isEmpty()      ? firstVisibleIndex()
                                               : 0;
        detachListTask(requestFocusForIndex(target), "Focus after search");
    });
}

// ---- events ----------------------------------------------------------------------------------

void ClipListView::keyPressEvent(QKeyEvent *event)
{
    // The list's keys are mapped by ClipListWidget; nothing else is handled here, so keys
    // such as Escape travel on to the page.
    event->ignore();
}

void ClipListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // The focus mark leaves one row and appears on another, so a repaint of both is needed; the
    // whole viewport covers them.
    viewport()->update();
}

void ClipListView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    viewport()->update();
}

void ClipListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Forgotten first, so a press on empty space or on a row being fetched cannot pair up with a
    // later release.
    m_pressedRow = -1;
    if (!index.isValid())
        return;
    if (!isRowFocusable(index.row()))
        return; // a row whose files are being fetched takes neither taps nor the focus
    m_pressedRow = index.row();
    setFocusedRow(index.row());
    setFocus(Qt::MouseFocusReason);
}

void ClipListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const int pressed = std::exchange(m_pressedRow, -1);
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed)
        return;
    if (isRowFocusable(index.row()))
        emit itemTapped(index.row());
}

void ClipListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first click of the pair has activated the row already: the second one only keeps
    // the focus there, so a double-click puts the entry back (and pastes it) once.
    mousePressEvent(event);
    m_pressedRow = -1;
}

void ClipListView::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(event->pos()).row();
    } else {
        row = focusedIndex();
        if (row >= 0)
            at = menuPointFor(row);
    }
    if (row < 0 || !isRowFocusable(row)) {
        event->ignore();
        return;
    }
    event->accept();
    emit contextMenuRequested(row, at);
}

QPoint ClipListView::menuPointFor(int itemIndex) const
{
    QRect r = visualRect(m_model.index(itemIndex)).intersected(viewport()->rect());
    if (r.isEmpty())
        r = viewport()->rect();
    const int x = r.left() + int(ClipItemDelegate::previewLeft());
    return viewport()->mapToGlobal(QPoint(x, std::min(r.bottom(), r.top() + clip_row::kIconBox)));
}

// Hands the viewport width and pixel ratio to the delegate and starts a new measurement only if
// either really changed, so a resize in height alone costs no measuring.
void ClipListView::syncDelegateGeometry()
{
    const qreal dpr = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio()
                                                          : devicePixelRatioF();
    const int before = m_delegate->rowWidth();
    const qreal dprBefore = m_delegate->devicePixelRatio();
    m_delegate->setGeometry(viewport()->width(), dpr);
    // Text wraps differently at another width: every row is measured again.
    if (before != m_delegate->rowWidth() || !qFuzzyCompare(dprBefore, dpr))
        onRowWidthChanged();
}

void ClipListView::resizeEvent(QResizeEvent *event)
{
    // Comes before the base class, which updates the scroll range and needs the heights for the
    // new width.
    syncDelegateGeometry();
    QAbstractItemView::resizeEvent(event);
    scheduleVisibleWindowUpdate();
}

void ClipListView::showEvent(QShowEvent *event)
{
    QAbstractItemView::showEvent(event);
    // Called again here because the window's own pixel ratio may not be known before it is shown.
    syncDelegateGeometry();
    if (!m_firstShowDone) {
        m_firstShowDone = true;
        // On first display the topmost visible row takes the keyboard focus.
        QTimer::singleShot(0, this, [this] {
            // Set directly, since scheduleVisibleWindowUpdate(true) asks for a restore only when
            // the list already has the focus, which it may not have yet.
            m_restoreFocusPending = true;
            scheduleVisibleWindowUpdate();
        });
    }
}

void ClipListView::hideEvent(QHideEvent *event)
{
    QAbstractItemView::hideEvent(event);
    // Nothing is on screen: no image bytes need to be held until the list shows again. (A
    // view hidden while it is destroyed may outlive its model.)
    if (m_modelAlive)
        m_model.setDataWindow(-1, -1);
}

void ClipListView::paintEvent(QPaintEvent *event)
{
    // Only the rows that intersect the damaged area are painted.
    const QRect area = event->rect();
    const QList<int> rows = rowsInBand(area.top(), area.bottom() + 1);
    if (rows.isEmpty())
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Kept so that each row starts from the same state; a disabled or focused row would otherwise
    // pass its flags on to the rows painted after it.
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    QPainter painter(viewport());
    for (int row : rows) {
        const QModelIndex index = m_model.index(row);
        option.rect = visualRect(index);
        option.state = state;
        if (enabled) {
            // In an enabled view each row follows its own model flag for state and colours. In a
            // disabled view the option already says so for all rows.
            const bool rowEnabled = (m_model.flags(index) & Qt::ItemIsEnabled) != 0;
            option.state.setFlag(QStyle::State_Enabled, rowEnabled);
            option.palette.setCurrentColorGroup(rowEnabled ? (isActiveWindow() ? QPalette::Active
                                                                               : QPalette::Inactive)
                                                           : QPalette::Disabled);
        }
        if (focus && current == index)
            option.state |= QStyle::State_HasFocus;
        m_delegate->paint(&painter, option, index);
    }
}

} // namespace tallybird

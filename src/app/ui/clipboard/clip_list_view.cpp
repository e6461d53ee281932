#include "clip_list_view.h"

#include "clip_image_cache.h"
#include "clip_list_model.h"
#include "clip_search_bar.h"
#include "pending_result.h"
#include "theme.h"

#include <QElapsedTimer>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tallybird {

namespace {

ClipListView::Animate s_animate;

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
        bar->setValue(to);
        done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QElapsedTimer &spinnerClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}

} // namespace

void detachListTask(QCoro::Task<void> task, const char *what)
{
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

void ClipListView::setAnimateForTesting(Animate animate)
{
    s_animate = std::move(animate);
}

ClipListView::ClipListView(ClipListModel &model, ClipImageCache &images, Callbacks callbacks,
                           QWidget *parent)
    : QListView(parent), m_model(model), m_images(images), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("clipListView"));
    setModel(&m_model);
    m_delegate = new ClipItemDelegate(m_images, this);
    m_delegate->setSource({
        [this](int row) { return m_model.itemAt(row); },
        [this](int row) { return buildRow(row); },
        [this](int row) { return rowHasFocus(row); },
        [] { return qreal(spinnerClock().elapsed() % 900) / 900.0; },
    });
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setAutoScroll(false); // the view scrolls a focused row into view itself, eased
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setSpacing(0);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(40);
    connect(m_spinnerTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    connect(&m_model, &ClipListModel::itemsReplaced, this, &ClipListView::build);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { scheduleVisibleWindowUpdate(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { scheduleVisibleWindowUpdate(); });
    connect(&m_images, &ClipImageCache::ready, viewport(), qOverload<>(&QWidget::update));
    connect(&Theme::instance(), &Theme::schemeChanged, this, [this] {
        restyleScrollBar();
        rebuildRows();
    });
    restyleScrollBar();
    build();
}

ClipListView::~ClipListView()
{
    if (m_searchBar)
        delete m_searchBar.data();
}

// ---- build -----------------------------------------------------------------------------------

void ClipListView::build()
{
    m_itemCount = m_model.rowCount();
    cleanupUnusedItemHandles();
    for (ItemHandle &h : m_itemHandles)
        h.built.reset();
    scheduleVisibleWindowUpdate(true);
    viewport()->update();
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

void ClipListView::rebuildRows()
{
    for (ItemHandle &h : m_itemHandles)
        h.built.reset();
    viewport()->update();
    updateSpinner();
}

void ClipListView::cleanupUnusedItemHandles()
{
    bool staleHadFocus = false;
    for (auto it = m_itemHandles.begin(); it != m_itemHandles.end();) {
        if (it.key() >= m_itemCount) {
            staleHadFocus = staleHadFocus || rowHasFocus(it.key());
            it = m_itemHandles.erase(it);
        } else {
            ++it;
        }
    }
    // The model's current row is gone with its entry; the view itself keeps the focus.
    if (hasFocus() && m_focusedIndex >= m_itemCount)
        staleHadFocus = true;
    if (m_itemCount > 0) {
        if (m_focusedIndex >= m_itemCount)
            m_focusedIndex = m_itemCount - 1;
        if (staleHadFocus)
            m_restoreFocusPending = true;
    } else {
        m_focusedIndex = -1;
        m_restoreFocusPending = false;
        const bool hadVisible = !m_visibleIndices.isEmpty();
        m_visibleIndices.clear();
        if (hadVisible && m_callbacks.onVisibleRangeChanged)
            m_callbacks.onVisibleRangeChanged(-1, -1);
    }
}

ClipListView::ItemHandle &ClipListView::focusNodeForItemIndex(int itemIndex)
{
    return m_itemHandles[itemIndex];
}

BuiltClipRow *ClipListView::buildRow(int itemIndex)
{
    const ClipItem *entry = m_model.itemAt(itemIndex);
    if (!entry)
        return nullptr;
    ItemHandle &handle = focusNodeForItemIndex(itemIndex);
    if (!handle.built) {
        BuiltClipRow built{ClipItemRow{}, *entry, {}, -1, 0};
        if (m_callbacks.itemBuilder)
            built.row = m_callbacks.itemBuilder(*entry, itemIndex, visualIndexOf(itemIndex),
                                                m_searchVisible);
        handle.built = std::move(built);
        if (handle.built->row.copying && !m_spinnerTimer->isActive())
            m_spinnerTimer->start();
    }
    return &*handle.built;
}

const BuiltClipRow *ClipListView::builtRow(int itemIndex) const
{
    auto it = m_itemHandles.constFind(itemIndex);
    return it != m_itemHandles.constEnd() && it->built ? &*it->built : nullptr;
}

int ClipListView::visualIndexOf(int itemIndex) const
{
    return int(m_visibleIndices.indexOf(itemIndex));
}

bool ClipListView::rowHasFocus(int itemIndex) const
{
    return hasFocus() && !m_searchVisible && currentIndex().isValid()
        && currentIndex().row() == itemIndex;
}

void ClipListView::updateSpinner()
{
    bool any = false;
    for (const ItemHandle &h : m_itemHandles)
        any = any || (h.built && h.built->row.copying);
    if (!any)
        m_spinnerTimer->stop();
}

// ---- the visible window ----------------------------------------------------------------------

bool ClipListView::listOwnsFocus() const
{
    if (m_searchBar && m_searchBar->field()->hasFocus())
        return true;
    return hasFocus();
}

void ClipListView::scheduleVisibleWindowUpdate(bool restoreFocusIfNeeded)
{
    if (restoreFocusIfNeeded && listOwnsFocus())
        m_restoreFocusPending = true;
    if (m_visibleWindowUpdateScheduled)
        return;
    m_visibleWindowUpdateScheduled = true;
    // After the current event is done, which is after the pending layout has run.
    QTimer::singleShot(0, this, [this] {
        m_visibleWindowUpdateScheduled = false;
        detachListTask(updateVisibleWindow(), "Visible window update");
    });
}

QList<int> ClipListView::rowsInBand(int from, int to) const
{
    QList<int> rows;
    const int n = m_model.rowCount();
    if (n == 0)
        return rows;
    // Rows are laid out top to bottom: find the first whose bottom lies below `from`.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const QRect r = visualRect(m_model.index(mid));
        if (r.top() + r.height() > from)
            hi = mid;
        else
            lo = mid + 1;
    }
    for (int i = lo; i < n; ++i) {
        const QRect r = visualRect(m_model.index(i));
        if (r.top() >= to)
            break;
        rows.append(i);
    }
    return rows;
}

QCoro::Task<void> ClipListView::updateVisibleWindow()
{
    QPointer<ClipListView> guard(this);
    executeDelayedItemsLayout();
    const int H = viewport()->height();
    if (!isVisible() || H <= 0)
        co_return;

    // Rows up to one viewport height above and below are built ahead.
    for (int i : rowsInBand(-H, 2 * H))
        focusNodeForItemIndex(i);

    QSet<int> keep;
    QList<QPair<int, int>> visible; // (top, index)
    const int current = hasFocus() && currentIndex().isValid() ? currentIndex().row() : -1;
    for (auto it = m_itemHandles.cbegin(); it != m_itemHandles.cend(); ++it) {
        const int i = it.key();
        if (i < 0 || i >= m_itemCount)
            continue;
        if (i == current || i == m_focusedIndex)
            keep.insert(i);
        const QRect r = visualRect(m_model.index(i));
        if (!r.isValid())
            continue;
        const int top = r.top();
        const int bottom = top + r.height();
        if (bottom > -H && top < 2 * H)
            keep.insert(i);
        if (bottom > 0 && top < H)
            visible.append({top, i});
    }
    std::sort(visible.begin(), visible.end());
    QList<int> next;
    next.reserve(visible.size());
    for (const auto &p : visible)
        next.append(p.second);

    const bool changed = next != m_visibleIndices;
    const int first = next.isEmpty() ? -1 : next.first();
    const int last = next.isEmpty() ? -1 : next.last();
    const bool rangeChanged = first != firstVisibleIndex() || last != lastVisibleIndex();

    for (auto it = m_itemHandles.begin(); it != m_itemHandles.end();) {
        if (it.key() < 0 || it.key() >= m_itemCount || !keep.contains(it.key()))
            it = m_itemHandles.erase(it);
        else
            ++it;
    }
    if (changed || rangeChanged) {
        m_visibleIndices = next;
        rebuildRows();
    }
    // Rows around the viewport are built ahead of being scrolled to.
    for (auto it = m_itemHandles.begin(); it != m_itemHandles.end(); ++it)
        if (!it->built)
            buildRow(it.key());
    if (rangeChanged && m_callbacks.onVisibleRangeChanged)
        m_callbacks.onVisibleRangeChanged(first, last);
    co_await restoreVisibleFocusIfNeeded();
    Q_UNUSED(guard);
}

QCoro::Task<void> ClipListView::restoreVisibleFocusIfNeeded()
{
    if (m_searchVisible || m_visibleIndices.isEmpty() || !m_restoreFocusPending)
        co_return;
    if (rowHasFocus(m_focusedIndex) && m_itemHandles.contains(m_focusedIndex)) {
        m_restoreFocusPending = false;
        co_return;
    }
    const int target = m_focusedIndex >= firstVisibleIndex() && m_focusedIndex <= lastVisibleIndex()
        ? m_focusedIndex
        : firstVisibleIndex();
    QPointer<ClipListView> guard(this);
    co_await requestFocusForIndex(target);
    if (guard)
        m_restoreFocusPending = false;
}

// ---- focus -----------------------------------------------------------------------------------

QCoro::Task<void> ClipListView::requestFocusForIndex(int itemIndex)
{
    if (m_searchVisible || itemIndex < 0 || itemIndex >= m_itemCount)
        co_return;
    BuiltClipRow *row = buildRow(itemIndex);
    if (!row || !row->row.focusable())
        co_return;
    m_focusedIndex = itemIndex;
    setCurrentIndex(m_model.index(itemIndex));
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
    QPointer<ClipListView> guard(this);
    const bool scrolled = co_await ensureFocusedItemFullyVisible(itemIndex);
    if (guard && scrolled)
        scheduleVisibleWindowUpdate();
}

QCoro::Task<bool> ClipListView::ensureFocusedItemFullyVisible(int itemIndex)
{
    if (!m_itemHandles.contains(itemIndex) || itemIndex >= m_itemCount)
        co_return false;
    executeDelayedItemsLayout();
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
    if (m_searchVisible || m_isPaging || m_itemCount <= 0)
        co_return;
    int base = 0;
    if (!m_visibleIndices.isEmpty())
        base = delta <= 0 ? lastVisibleIndex() + 1 : firstVisibleIndex() - 1;
    const int start = m_focusedIndex >= 0 ? m_focusedIndex : base;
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
    if (m_searchVisible || m_isPaging)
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

QCoro::Task<void> ClipListView::focusVisualIndex(int visualIndex)
{
    const int itemIndex = visualIndex >= 0 && visualIndex < m_visibleIndices.size()
        ? m_visibleIndices[visualIndex]
        : -1;
    if (itemIndex < 0)
        co_return;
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

// ---- the search bar --------------------------------------------------------------------------

ClipSearchBar *ClipListView::searchBar() const
{
    return m_searchBar.data();
}

ClipSearchBar &ClipListView::ensureSearchBar()
{
    if (!m_searchBar) {
        m_searchBar = new ClipSearchBar(window());
        connect(m_searchBar, &ClipSearchBar::valueChanged, this, &ClipListView::sendQuery);
        ClipSearchField *field = m_searchBar->field();
        connect(field, &ClipSearchField::exitRequested, this, [this] {
            m_searchBar->field()->clear(); // sends the empty query
            hideSearchBar();
        });
        connect(field, &ClipSearchField::completeRequested, this, &ClipListView::onSearchComplete);
        connect(field, &ClipSearchField::focusLost, this, [this] {
            if (m_searchBar && !m_searchBar->field()->hasFocus())
                onSearchComplete();
        });
    }
    return *m_searchBar;
}

void ClipListView::sendQuery(const QString &text)
{
    if (m_callbacks.onSearch)
        m_callbacks.onSearch(text.toUtf8());
}

QCoro::Task<void> ClipListView::showSearchBar()
{
    ClipSearchBar &bar = ensureSearchBar();
    m_searchVisible = true;
    bar.field()->clear(); // an opening never continues an earlier query
    bar.showOverWindow();
    bar.field()->setFocus(Qt::ShortcutFocusReason);
    viewport()->update();
    co_return;
}

void ClipListView::hideSearchBar()
{
    if (!m_searchVisible)
        return;
    m_searchVisible = false;
    if (m_searchBar) {
        m_searchBar->field()->clearFocus();
        m_searchBar->hide();
    }
    QTimer::singleShot(0, this, [this] {
        if (m_searchVisible)
            return; // reopened meanwhile
        const int target = m_focusedIndex >= 0 ? m_focusedIndex
            : !m_visibleIndices.isEmpty()      ? firstVisibleIndex()
                                               : 0;
        detachListTask(requestFocusForIndex(target), "Focus after search");
    });
}

void ClipListView::onSearchComplete()
{
    if (m_searchVisible)
        hideSearchBar();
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
    QListView::currentChanged(current, previous);
    if (!m_searchVisible && hasFocus() && current.isValid())
        m_focusedIndex = current.row();
    viewport()->update();
}

void ClipListView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    if (!m_searchVisible && currentIndex().isValid())
        m_focusedIndex = currentIndex().row();
    viewport()->update();
}

void ClipListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedRow = -1;
    if (!index.isValid())
        return;
    BuiltClipRow *row = buildRow(index.row());
    if (!row || !row->row.tappable())
        return; // a row whose files are being fetched takes neither taps nor the focus
    m_pressedRow = index.row();
    m_focusedIndex = index.row();
    setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
}

void ClipListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const int pressed = std::exchange(m_pressedRow, -1);
    if (event->button() != Qt::LeftButton || !index.isValid() || index.row() != pressed)
        return;
    const BuiltClipRow *row = builtRow(index.row());
    if (row && row->row.tappable() && m_callbacks.onTap)
        m_callbacks.onTap(index.row());
}

void ClipListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void ClipListView::syncDelegateGeometry()
{
    const qreal dpr = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio()
                                                          : devicePixelRatioF();
    const int before = m_delegate->rowWidth();
    const qreal dprBefore = m_delegate->devicePixelRatio();
    m_delegate->setGeometry(viewport()->width(), dpr);
    if (before != m_delegate->rowWidth() || !qFuzzyCompare(dprBefore, dpr)) {
        for (ItemHandle &h : m_itemHandles)
            if (h.built)
                h.built->layout.reset();
        scheduleDelayedItemsLayout();
    }
}

void ClipListView::resizeEvent(QResizeEvent *event)
{
    syncDelegateGeometry();
    QListView::resizeEvent(event);
    scheduleVisibleWindowUpdate();
}

void ClipListView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    syncDelegateGeometry();
    if (!m_firstShowDone) {
        m_firstShowDone = true;
        // On first display the topmost visible row takes the keyboard focus.
        QTimer::singleShot(0, this, [this] {
            m_restoreFocusPending = true;
            scheduleVisibleWindowUpdate();
        });
    }
}

void ClipListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
}

} // namespace tallybird

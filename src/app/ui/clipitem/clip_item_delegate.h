#pragma once

// Paints the rows of the history list and answers their heights. The list hands it, per
// index, the entry and the row built from it (ClipItemRow plus the laid-out preview text,
// kept by the list only for rows around the viewport); heights of entries are remembered by
// entry id for the current row width, since the list needs every row's height to lay out.

#include "clip_item.h"
#include "clip_item_row.h"

#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <functional>
#include <memory>

namespace tallybird {

class ClipImageCache;

// A row as the list keeps it while it lies around the viewport.
struct BuiltClipRow
{
    ClipItemRow row;
    ClipItem entry;
    std::shared_ptr<QTextLayout> layout; // the preview text at `layoutWidth`
    qreal layoutWidth = -1;
    int layoutHeight = 0; // of the whole lines that fit in the 100 px cap
};

class ClipItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    struct Source
    {
        std::function<const ClipItem *(int row)> entry;        // any row of the model
        std::function<BuiltClipRow *(int row)> built;          // builds on demand
        std::function<bool(int row)> hasFocus;                 // the row holds the keyboard focus
        std::function<qreal()> spinnerPhase;                   // [0, 1)
    };

    explicit ClipItemDelegate(ClipImageCache &images, QObject *parent = nullptr);

    void setSource(Source source) { m_source = std::move(source); }
    // The row width in logical pixels and the device pixel ratio rows are painted at.
    void setGeometry(int rowWidth, qreal devicePixelRatio);
    int rowWidth() const { return m_rowWidth; }
    qreal devicePixelRatio() const { return m_dpr; }
    // Forget remembered heights (fonts or entries changed).
    void invalidateHeights() { m_heights.clear(); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Geometry of a row's parts, for a row of `rowWidth` starting at x = 0.
    static qreal previewLeft() { return clip_row::kIconBox + clip_row::kGap; }
    static qreal previewWidth(int rowWidth);
    // The logical size a picture entry is shown at in a row of the current width.
    QSizeF pictureSize(const ClipItem &entry) const;
    int rowHeight(const ClipItem &entry) const;

    static QFont previewFont();

private:
    int previewHeight(const ClipItem &entry) const;
    void ensureLayout(BuiltClipRow &built) const;
    void paintPreview(QPainter &painter, const QRectF &area, BuiltClipRow &built) const;

    ClipImageCache &m_images;
    Source m_source;
    int m_rowWidth = 400;
    qreal m_dpr = 1.0;
    mutable QHash<QString, int> m_heights; // entry id -> row height at m_rowWidth
};

// Lays out `text` coloured by `runs` for `width`, keeping only the whole lines that fit in
// `maxHeight`; answers the height they take.
int layoutPreviewText(QTextLayout &layout, const QString &text, const QList<ClipTextRun> &runs,
                      qreal width, int maxHeight);

} // namespace tallybird

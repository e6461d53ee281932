#pragma once

// Paints the rows of the history list and answers their heights, from the model's roles: the
// entry (ClipListModel::EntryRole), whether its files are being fetched (RemoteCopyingRole)
// and, from the view's option, whether the row holds the keyboard focus. The selection labels
// follow the rows the view reports as visible (setVisibleRows).
//
// What a row shows is worked out by clipItemRowFor; the delegate keeps the laid-out preview
// text of the rows the view asks it to keep (those around the viewport). Heights are measured
// on request and kept by the view, row by row.

#include "clip_item.h"
#include "clip_item_row.h"

#include <QHash>
#include <QList>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>

namespace tallybird {

class ClipImageCache;

// A row as the delegate keeps it while it lies around the viewport.
struct BuiltClipRow
{
    ClipItemRow row; // without label and marks: those come from the view and the model
    ClipItem entry;
    std::shared_ptr<QTextLayout> layout; // the preview text at `layoutWidth`
    qreal layoutWidth = -1;
    int layoutHeight = 0; // of the whole lines that fit in the 100 px cap
    int layoutLines = 0;  // how many lines that is
    bool cut = false;     // the text goes on past them (or past its decoded head)
};

class ClipItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ClipItemDelegate(ClipImageCache &images, QObject *parent = nullptr);

    // The services' answers rows are drawn with (colours, query characters, source
    // availability, directory tests). Setting it rebuilds the kept rows.
    void setContext(ClipItemRowContext context);
    const ClipItemRowContext &context() const { return m_context; }
    // Rows shown in the viewport, top to bottom: they carry the selection labels.
    void setVisibleRows(const QList<int> &rows) { m_visibleRows = rows; }
    int visualIndexOf(int row) const { return int(m_visibleRows.indexOf(row)); }

    // The row width in logical pixels and the device pixel ratio rows are painted at.
    void setGeometry(int rowWidth, qreal devicePixelRatio);
    int rowWidth() const { return m_rowWidth; }
    qreal devicePixelRatio() const { return m_dpr; }
    // Forget the kept rows (a watched state changed); heights stay.
    void rebuildRows() { m_built.clear(); }
    // Forget the kept row of entry `id` (its bytes changed).
    void rebuildRow(const QString &id)
    {
        m_built.remove(id);
        m_built.remove(id + QLatin1Char('?'));
    }

    // The row of model index `index` as it is drawn now, with its label and marks.
    ClipItemRow rowFor(const QModelIndex &index) const;
    // Builds (or keeps) the rows of `keep` and drops every other kept row.
    void keepRows(const QList<QModelIndex> &keep);
    const BuiltClipRow *builtRow(const QString &id) const;
    int builtRowCount() const { return int(m_built.size()); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // How many times a row was measured (sizeHint), for tests of what a change costs.
    int sizeHintCount() const { return m_sizeHintCount; }

    // Geometry of a row's parts, for a row of `rowWidth` starting at x = 0.
    static qreal previewLeft() { return clip_row::kIconBox + clip_row::kGap; }
    static qreal previewWidth(int rowWidth);
    // The logical size a picture entry is shown at in a row of the current width. `heldSize`:
    // the pixel size the model remembers for an image whose bytes it does not hold.
    QSizeF pictureSize(const ClipItem &entry, QSize heldSize = {}) const;
    // The height of the row of `entry` at the current width. Without its bytes a text
    // measures as one line.
    int rowHeight(const ClipItem &entry, QSize heldSize = {}) const;

    static QFont previewFont();

private:
    static QString keyOf(const ClipItem &entry);
    BuiltClipRow &built(const ClipItem &entry) const;
    int previewHeight(const ClipItem &entry, QSize heldSize) const;
    void ensureLayout(BuiltClipRow &built) const;
    void paintPreview(QPainter &painter, const QRectF &area, BuiltClipRow &built,
                      QSize heldSize) const;

    ClipImageCache &m_images;
    ClipItemRowContext m_context;
    QList<int> m_visibleRows;
    int m_rowWidth = 400;
    qreal m_dpr = 1.0;
    mutable QHash<QString, BuiltClipRow> m_built;   // entry id (+ searched) -> kept row
    mutable int m_sizeHintCount = 0;
};

// What layoutPreviewText made of a text.
struct PreviewTextFit
{
    int height = 0; // of the lines kept
    int lines = 0;  // how many lines were kept
    bool cut = false;
};

// Lays out `text` coloured by `runs` for `width`, keeping only the whole lines that fit in
// `maxHeight`; answers the height they take. When lines are left out, or `moreFollows` says
// the text is only the head of a longer one, the result is cut and the last kept line leaves
// room at its end for an ellipsis (ellipsisWidth()).
PreviewTextFit layoutPreviewText(QTextLayout &layout, const QString &text,
                                 const QList<ClipTextRun> &runs, qreal width, int maxHeight,
                                 bool moreFollows = false);
// The width of the "…" a cut preview ends in.
qreal previewEllipsisWidth();

} // namespace tallybird

/*
 * Measures and draws the rows of the history list along two separate paths. sizeHint works out a
 * height straight from the entry and keeps nothing, while paint goes through built(), which holds
 * one BuiltClipRow per key in m_built, and ensureLayout, which lays out its text when that is
 * missing or made for another width. Both use layoutPreviewText and previewWidth, so measured and
 * drawn text follow the same wrapping rules. setGeometry has to run before rows are measured or
 * painted at a new width or pixel ratio. keepRows bounds m_built by dropping the rows it was not
 * given.
 */
#include "clip_item_delegate.h"

#include "clip_image_cache.h"
#include "clip_item_icons.h"
#include "clip_list_model.h"
#include "theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tallybird {

namespace {

using namespace clip_row;

// Blank lines around plain text do not add to its height; a file list is measured as it stands.
QString measureText(const ClipItem &entry)
{
    QString text = previewTextOf(entry.data());
    return entry.format() == ClipFormat::plainText ? text.trimmed() : text;
}

bool isTextPreview(const ClipItem &entry)
{
    return entry.format() == ClipFormat::plainText || entry.format() == ClipFormat::fileList;
}

} // namespace

qreal previewEllipsisWidth()
{
    return QFontMetricsF(ClipItemDelegate::previewFont()).horizontalAdvance(QChar(0x2026));
}

// Works in up to two passes: the first finds how many whole lines fit, and only a cut text gets a
// second one that narrows the last of them for the ellipsis. The ellipsis itself is not in the
// layout; paintPreview draws it afterwards.
PreviewTextFit layoutPreviewText(QTextLayout &layout, const QString &text,
                                 const QList<ClipTextRun> &runs, qreal width, int maxHeight,
                                 bool moreFollows)
{
    // The layout may come in used; the lines of an earlier text have to go before new ones are
    // made.
    layout.clearLayout();
    // A line feed is a hard line break inside a paragraph; same length, so the runs still fit.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(lines);
    layout.setFont(ClipItemDelegate::previewFont());
    QTextOption option;
    // Breaks between words where it can and inside a word where it must, so a long path or URL
    // still stays within the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    formats.reserve(runs.size());
    for (const ClipTextRun &run : runs) {
        QTextLayout::FormatRange f;
        f.start = run.start;
        f.length = run.length;
        f.format.setForeground(run.color);
        formats.append(f);
    }
    layout.setFormats(formats);
    // Keeps the shaped text between paints, since the same layout is drawn many times.
    layout.setCacheEnabled(true);

    // `lastWidth`: the width of line `lastLine` (the others get the full width).
    auto run = [&](int lastLine, qreal lastWidth) {
        PreviewTextFit fit;
        layout.beginLayout();
        qreal y = 0;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width less the ellipsis can drop to zero or below in a very narrow row, hence
            // the floor of 1.
            line.setLineWidth(std::max<qreal>(1, fit.lines == lastLine ? lastWidth : width));
            if (y + line.height() > maxHeight || (lastLine >= 0 && fit.lines > lastLine)) {
                // Past the cap: this line and the rest are cut off.
                line.setPosition(QPointF(0, 1e6));
                fit.cut = true;
                break;
            }
            line.setPosition(QPointF(0, y));
            y += line.height();
            ++fit.lines;
        }
        layout.endLayout();
        fit.height = fit.lines == 0 ? 0 : int(std::ceil(y));
        return fit;
    };
    // A head that fits completely still counts as cut when `moreFollows` is set, so it too gets
    // the second pass and its ellipsis.
    PreviewTextFit fit = run(-1, width);
    fit.cut = fit.cut || moreFollows;
    // Without a kept line there is no place for an ellipsis, and `kept - 1` would be -1, which the
    // lambda reads as no limit.
    if (fit.cut && fit.lines > 0) {
        // Again with room for the ellipsis at the end of the last line kept, and no line
        // after it (a narrower last line may push text onto one more).
        const int kept = fit.lines;
        layout.clearLayout();
        fit = run(kept - 1, width - previewEllipsisWidth());
        // The second pass can end without refusing a line, as when a short head fits whole, so the
        // flag is set again.
        fit.cut = true;
    }
    return fit;
}

ClipItemDelegate::ClipItemDelegate(ClipImageCache &images, QObject *parent)
    : QStyledItemDelegate(parent), m_images(images)
{
}

QFont ClipItemDelegate::previewFont()
{
    QFont f = Theme::font(Theme::TextStyle::bodySmall);
    f.setPixelSize(kTextSize);
    return f;
}

// The context is baked into the kept rows by built(), so they are all dropped and built anew on
// their next use.
void ClipItemDelegate::setContext(ClipItemRowContext context)
{
    m_context = std::move(context);
    m_built.clear();
}

// Only the layouts are dropped, because the rest of a kept row does not depend on the width.
// Heights the view has stored are not touched here: it has to ask sizeHint again.
void ClipItemDelegate::setGeometry(int rowWidth, qreal devicePixelRatio)
{
    if (rowWidth == m_rowWidth && qFuzzyCompare(devicePixelRatio, m_dpr))
        return;
    m_rowWidth = rowWidth;
    m_dpr = devicePixelRatio;
    for (BuiltClipRow &b : m_built)
        b.layout.reset();
}

QString ClipItemDelegate::keyOf(const ClipItem &entry)
{
    // The same entry is drawn differently with and without the search marks.
    return entry.searched() ? entry.id() + QLatin1Char('?') : entry.id();
}

// An entry found under its key is returned without comparing it to the one passed in, so changed
// bytes show only after rebuildRow or rebuildRows. The reference points into m_built and may
// dangle once another row is inserted; use it before calling built() for a different entry.
BuiltClipRow &ClipItemDelegate::built(const ClipItem &entry) const
{
    const QString key = keyOf(entry);
    auto it = m_built.find(key);
    if (it == m_built.end()) {
        // Marks and the label are not part of what is kept: they come with every paint.
        ClipItemRowContext context = m_context;
        // Copying changes while the row is kept; rowFor reads it from the model each time instead.
        context.isRemoteCopying = {};
        it = m_built.insert(key, BuiltClipRow{clipItemRowFor(entry, -1, -1, context), entry,
                                              {}, -1, 0});
    }
    return *it;
}

// Looks for the unsearched form first, then the one with search marks. The pointer is good only
// until m_built next changes.
const BuiltClipRow *ClipItemDelegate::builtRow(const QString &id) const
{
    auto it = m_built.constFind(id);
    if (it == m_built.constEnd())
        it = m_built.constFind(id + QLatin1Char('?'));
    return it == m_built.constEnd() ? nullptr : &*it;
}

// Rows kept already are found by built() and carry their layout over, so scrolling by one row lays
// out just the new one. The copy in `kept` shares the layout through its shared_ptr. Indexes
// without an entry are skipped, and a repeated key is taken once.
void ClipItemDelegate::keepRows(const QList<QModelIndex> &keep)
{
    QHash<QString, BuiltClipRow> kept;
    kept.reserve(keep.size());
    for (const QModelIndex &index : keep) {
        const std::optional<ClipItem> found = ClipListModel::entryOf(index);
        if (!found)
            continue;
        const ClipItem &entry = *found;
        const QString key = keyOf(entry);
        if (kept.contains(key))
            continue;
        BuiltClipRow &row = built(entry);
        ensureLayout(row);
        kept.insert(key, row);
    }
    m_built = std::move(kept);
}

// Copies the kept row and fills in what may change between two paints: pin, position, label and
// copying state. A row outside the visible ones has visual index -1, and its label is empty if
// that index has no shortcut.
ClipItemRow ClipItemDelegate::rowFor(const QModelIndex &index) const
{
    const std::optional<ClipItem> entry = ClipListModel::entryOf(index);
    if (!entry)
        return {};
    BuiltClipRow &kept = built(*entry);
    ensureLayout(kept);
    ClipItemRow row = kept.row;
    row.cut = kept.cut;
    row.pinned = entry->pinned();
    row.itemIndex = index.row();
    row.visualIndex = visualIndexOf(index.row());
    row.label = shortcutLabelForVisualIndex(row.visualIndex).value_or(QString());
    row.copying = index.data(ClipListModel::RemoteCopyingRole).toBool();
    return row;
}

// The marker column is always set aside, even in rows that show no marker, so text does not wrap
// anew when a label comes or goes. The floor of 1 covers a row narrower than its fixed parts.
qreal ClipItemDelegate::previewWidth(int rowWidth)
{
    return std::max<qreal>(1, rowWidth - previewLeft() - kGap - kMarkerWidth);
}

// An empty size means the picture cannot be shown at a known size: previewHeight then allows one
// text line and paintPreview writes the note. With bytes present their own header decides and
// `heldSize` is ignored.
QSizeF ClipItemDelegate::pictureSize(const ClipItem &entry, QSize heldSize) const
{
    if (entry.data().isEmpty())
        return heldSize.isEmpty() ? QSizeF() : imageDisplaySize(heldSize, m_dpr, previewWidth(m_rowWidth));
    const ClipImageCache::Header h = m_images.header(entry.id(), entry.data());
    if (!h.readable)
        return {};
    return imageDisplaySize(h.pixels, m_dpr, previewWidth(m_rowWidth));
}

// Must agree with what paintPreview draws, or rows get clipped or leave gaps. Whatever is neither
// text nor a picture of known size takes one line.
int ClipItemDelegate::previewHeight(const ClipItem &entry, QSize heldSize) const
{
    if (isTextPreview(entry)) {
        const QString text = measureText(entry);
        QTextLayout layout;
        // Colours do not change the height, so the text is measured without runs.
        const QList<ClipTextRun> none;
        return layoutPreviewText(layout, text, none, previewWidth(m_rowWidth), kMaxTextHeight)
            .height;
    }
    if (isImageFormat(entry.format()) && (!entry.data().isEmpty() || !heldSize.isEmpty())) {
        const QSizeF size = pictureSize(entry, heldSize);
        if (!size.isEmpty())
            return int(std::ceil(size.height()));
    }
    return int(std::ceil(QFontMetricsF(previewFont()).height()));
}

// The icon box is the least content height, so a single short line does not shrink the row. paint
// takes the same padding and rule band off again.
int ClipItemDelegate::rowHeight(const ClipItem &entry, QSize heldSize) const
{
    return kPadding * 2 + std::max(kIconBox, previewHeight(entry, heldSize)) + kRuleBand;
}

QSize ClipItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    ++m_sizeHintCount;
    // Asked for every row when the list measures all of them (after a reset, and row by row
    // after a new width): from the history's own model the entry is read in place instead of
    // copied out through its role.
    if (const auto *model = qobject_cast<const ClipListModel *>(index.model())) {
        if (const ClipItem *entry = model->itemAt(index.row())) {
            // The remembered size lets an image without its bytes keep the height it had with
            // them.
            const QSize held = isImageFormat(entry->format()) ? model->heldImageSize(entry->id())
                                                              : QSize();
            return QSize(m_rowWidth, rowHeight(*entry, held));
        }
    }
    // Reached when the index comes from another model, such as a proxy, or when the row has no
    // item; the roles then supply the same facts.
    const std::optional<ClipItem> entry = ClipListModel::entryOf(index);
    if (!entry)
        return QSize(m_rowWidth, kIconBox + kRuleBand);
    return QSize(m_rowWidth,
                 rowHeight(*entry, index.data(ClipListModel::ImageSizeRole).toSize()));
}

// Does nothing while the layout exists and its width still matches, so it is cheap to call before
// every use. setGeometry forces a new layout by resetting the pointer.
void ClipItemDelegate::ensureLayout(BuiltClipRow &built) const
{
    const qreal width = previewWidth(m_rowWidth);
    if (built.layout && qFuzzyCompare(built.layoutWidth, width))
        return;
    built.layout = std::make_shared<QTextLayout>();
    built.layoutWidth = width;
    const PreviewTextFit fit =
        layoutPreviewText(*built.layout, built.row.preview.text, built.row.preview.runs, width,
                          kMaxTextHeight, built.row.preview.truncated);
    built.layoutHeight = fit.height;
    built.layoutLines = fit.lines;
    built.cut = fit.cut;
}

void ClipItemDelegate::paintPreview(QPainter &painter, const QRectF &area, BuiltClipRow &built,
                                    QSize heldSize) const
{
    // A copy, because the kind may be changed for this paint only; the kept row stays as it was
    // built.
    ClipPreview preview = built.row.preview;
    if (isImageFormat(built.entry.format()) && built.entry.data().isEmpty() && !heldSize.isEmpty())
        preview.kind = ClipPreview::Kind::picture; // its bytes are on their way
    const QColor iconColor = preview.normalColor;
    paintClipTypeIcon(painter, QRectF(area.left(), area.top(), kIconBox, kIconBox), preview.icon,
                      iconColor);
    const QRectF content(area.left() + previewLeft(), area.top(), previewWidth(m_rowWidth),
                         area.height());

    // One line, vertically centred on the icon and shortened with an ellipsis when too wide.
    auto paintLine = [&](const QString &text, const QColor &color) {
        painter.setFont(previewFont());
        painter.setPen(color);
        const QFontMetricsF fm(previewFont());
        const QRectF box(content.left(), area.top() + (kIconBox - fm.height()) / 2,
                         content.width(), fm.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(text, Qt::ElideRight, content.width()));
    };

    switch (preview.kind) {
    case ClipPreview::Kind::text: {
        ensureLayout(built);
        const QFontMetricsF fm(previewFont());
        // A single short line sits on the icon's centre line; longer text starts at the top.
        qreal top = area.top();
        if (built.layoutHeight < kIconBox)
            top += (kIconBox - built.layoutHeight) / 2.0;
        painter.save();
        // The clip also hides the refused line that layoutPreviewText moved out of the way.
        painter.setClipRect(content.adjusted(0, 0, 0, 1));
        painter.setPen(preview.normalColor);
        built.layout->draw(&painter, QPointF(content.left(), top));
        if (built.cut && built.layoutLines > 0) {
            // Only the start of the text shows: the last line kept ends in an ellipsis.
            const QTextLine last = built.layout->lineAt(built.layoutLines - 1);
            // The baseline of the last kept line, just after its text; the second layout pass left
            // this room free.
            painter.setFont(previewFont());
            painter.drawText(QPointF(content.left() + last.x() + last.naturalTextWidth(),
                                     top + last.y() + last.ascent()),
                             QString(QChar(0x2026)));
        }
        painter.restore();
        return;
    }
    case ClipPreview::Kind::line:
        paintLine(preview.text, preview.normalColor);
        return;
    case ClipPreview::Kind::picture: {
        const ClipItem &entry = built.entry;
        const QSizeF size = pictureSize(entry, heldSize);
        // Checked before asking for the picture, so a decode that failed is not started again on
        // every paint.
        if (size.isEmpty() || m_images.isUndecodable(entry.id())) {
            paintLine(undecodableImageLine(entry.format(), entry.data().size()),
                      Theme::instance().scheme().disabled);
            return;
        }
        const QRectF target(content.left(), area.top(), size.width(), size.height());
        // The cache keeps pictures by exact pixel size, so the rounding must be the same on each
        // paint. At a ratio of 1.5, a size of 120 by 80.5 asks for 180 by 121.
        const QSize physical(int(std::lround(size.width() * m_dpr)),
                             int(std::lround(size.height() * m_dpr)));
        // Without bytes there is nothing to decode, so only a picture already kept will do;
        // cachedPicture then has the bytes asked for on a miss.
        if (auto pixmap = entry.data().isEmpty() ? m_images.cachedPicture(entry.id(), physical)
                                                 : m_images.picture(entry.id(), entry.data(), physical)) {
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The target is in logical pixels and the source in the pixmap's own, so a row on a
            // dense screen shows the picture at full detail.
            painter.drawPixmap(target, *pixmap, QRectF(QPointF(0, 0), QSizeF(pixmap->size())));
            // Asked a second time because picture() decodes small images at once and may have just
            // found this one undecodable.
            painter.restore();
        } else if (m_images.isUndecodable(entry.id())) {
            paintLine(undecodableImageLine(entry.format(), entry.data().size()),
                      Theme::instance().scheme().disabled);
        } else {
            // Still decoding: the picture's frame keeps the row steady.
            QColor frame = preview.normalColor;
            frame.setAlpha(40);
            painter.fillRect(target, frame);
        }
        return;
    }
    }
}

void ClipItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    const std::optional<ClipItem> entry = ClipListModel::entryOf(index);
    if (!entry)
        return;
    // The pointer survives the rowFor call below because that looks up the same key and so inserts
    // nothing.
    BuiltClipRow *built = &this->built(*entry);
    const ClipItemRow marks = rowFor(index);
    const ColorScheme &scheme = Theme::instance().scheme();
    const QRectF rect = QRectF(option.rect);
    const QRectF rowArea(rect.left(), rect.top(), rect.width(), rect.height() - kRuleBand);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_HasFocus) {
        QColor tint = scheme.highlight;
        tint.setAlpha(kFocusAlpha);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawRoundedRect(rowArea, 6, 6);
    }

    const QRectF area = rowArea.adjusted(0, kPadding, 0, -kPadding);
    paintPreview(*painter, area, *built, index.data(ClipListModel::ImageSizeRole).toSize());

    // The right-hand marker: spinner while copying, else the underlined label; a pinned row
    // has its pin under them.
    QRectF marker(rect.right() + 1 - kMarkerWidth, area.top(), kMarkerWidth, kIconBox);
    if (marks.pinned) {
        // Alone, the pin sits in the middle of the marker; otherwise it goes to the bottom edge
        // and leaves the space above to the spinner or label.
        const bool alone = !marks.copying && marks.label.isEmpty();
        const QRectF pin = alone ? QRectF(marker.center() - QPointF(kPinSize, kPinSize) / 2,
                                          QSizeF(kPinSize, kPinSize))
                                 : QRectF(marker.center().x() - kPinSize / 2.0,
                                          marker.bottom() - kPinSize - 1, kPinSize, kPinSize);
        paintClipPin(*painter, pin, scheme.primary);
        // Shortened only after the pin is placed, since the pin's position is taken from the full
        // height.
        marker.setHeight(kIconBox - kPinSize);
    }
    if (marks.copying) {
        paintClipSpinner(*painter, QRectF(marker.center() - QPointF(8, 8), QSizeF(16, 16)),
                         scheme.primary, clipSpinnerPhase());
    } else if (!marks.label.isEmpty()) {
        QFont f = previewFont();
        f.setUnderline(true);
        f.setWeight(QFont::DemiBold);
        painter->setFont(f);
        painter->setPen(built->row.sourceUnavailable ? scheme.disabled : scheme.onSurfaceVariant);
        painter->drawText(marker, Qt::AlignCenter, marks.label);
    }

    // The grey rule in the middle of the band below the row.
    QColor rule = scheme.outlineVariant.isValid() ? scheme.outlineVariant : scheme.disabled;
    // Smoothing would spread the one-pixel line over two rows of pixels and make it look blurred.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(rule, 1));
    const int y = int(rect.bottom()) - kRuleBand / 2;
    painter->drawLine(QPointF(rect.left() + 4, y), QPointF(rect.right() - 4, y));
    painter->restore();
}

} // namespace tallybird

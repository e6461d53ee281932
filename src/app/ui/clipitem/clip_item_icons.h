#pragma once

// The outlined type glyphs of a row (notes, image, file, folder) and the file-list pairs,
// the pin mark and the spinner, drawn with vector paths so they stay crisp at every device pixel ratio.

#include "clip_item_row.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tallybird {

enum class ClipGlyph { notes, image, file, folder };

// One glyph of `size` x `size` with its top-left corner at `topLeft`.
void paintClipGlyph(QPainter &painter, ClipGlyph glyph, QPointF topLeft, qreal size,
                    const QColor &color);

// The icon of a row, centred in the 36 x 36 `box`.
void paintClipTypeIcon(QPainter &painter, const QRectF &box, ClipTypeIcon icon,
                       const QColor &color);

// The mark of a pinned row: a push pin filled with `color`, centred in `box`.
void paintClipPin(QPainter &painter, const QRectF &box, const QColor &color);

// The progress mark of a row whose files are being fetched: 16 x 16, stroke 2; `phase` in
// [0, 1) turns it.
void paintClipSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal phase);
// The spinner's phase now, in [0, 1): one turn every 900 ms.
qreal clipSpinnerPhase();

} // namespace tallybird

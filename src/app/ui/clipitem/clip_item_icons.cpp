/*
 * Draws the row icons, the pin and the copying spinner as vector strokes, so they stay sharp at
 * different sizes and pixel ratios. paintClipTypeIcon places one glyph or an overlapping pair in a
 * box and leaves the strokes to paintClipGlyph, which scales the paths of glyphPath. Each painting
 * function restores the painter it was given. The only state is the clock in clipSpinnerPhase,
 * whose result the caller hands to paintClipSpinner.
 */
#include "clip_item_icons.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>

namespace tallybird {

namespace {

// Glyphs are drawn on a 24-unit grid and scaled to their size.
constexpr qreal kGrid = 24.0;

// The paths are meant to be stroked, not filled: they mix closed outlines with open lines.
// paintClipTypeIcon also uses them as an area to clip by.
QPainterPath glyphPath(ClipGlyph glyph)
{
    QPainterPath p;
    switch (glyph) {
    case ClipGlyph::notes:
        p.addRoundedRect(QRectF(4, 3, 16, 18), 2.5, 2.5);
        p.moveTo(8, 8.5);
        p.lineTo(16, 8.5);
        p.moveTo(8, 12.5);
        p.lineTo(16, 12.5);
        p.moveTo(8, 16.5);
        p.lineTo(13, 16.5);
        break;
    case ClipGlyph::image:
        p.addRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
        p.addEllipse(QPointF(9, 9.5), 1.6, 1.6);
        p.moveTo(4, 18);
        p.lineTo(9.5, 13);
        p.lineTo(13, 16);
        p.lineTo(16, 13.5);
        p.lineTo(20, 17.5);
        break;
    case ClipGlyph::file:
        // The outline runs from the fold round to (19, 8), and closing it draws the slanted corner
        // back to (14, 3). The last three points add the turned-down flap.
        p.moveTo(14, 3);
        p.lineTo(7, 3);
        p.quadTo(5, 3, 5, 5);
        p.lineTo(5, 19);
        p.quadTo(5, 21, 7, 21);
        p.lineTo(17, 21);
        p.quadTo(19, 21, 19, 19);
        p.lineTo(19, 8);
        p.closeSubpath();
        p.moveTo(14, 3);
        p.lineTo(14, 8);
        p.lineTo(19, 8);
        break;
    case ClipGlyph::folder:
        p.moveTo(3, 7);
        p.quadTo(3, 5, 5, 5);
        p.lineTo(9.5, 5);
        p.lineTo(11.5, 7.5);
        p.lineTo(19, 7.5);
        p.quadTo(21, 7.5, 21, 9.5);
        p.lineTo(21, 17);
        p.quadTo(21, 19, 19, 19);
        p.lineTo(5, 19);
        p.quadTo(3, 19, 3, 17);
        p.closeSubpath();
        break;
    }
    return p;
}

// Scales the alpha the colour already has, so a translucent colour stays translucent: 183 on an
// alpha of 128 gives 91.
QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha * c.alpha() / 255);
    return c;
}

} // namespace

void paintClipGlyph(QPainter &painter, ClipGlyph glyph, QPointF topLeft, qreal size,
                    const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(topLeft);
    const qreal scale = size / kGrid;
    // The pen is scaled too, so its width is divided by the scale. At size 18 the scale is 0.75
    // and 1.6 / 0.75 = 2.13 units come out as 1.6 pixels. Above size 32 the floor of 1.2 units
    // takes over and strokes grow with the glyph.
    painter.scale(scale, scale);
    // Keep the stroke about 1.5 logical pixels whatever the glyph size.
    QPen pen(color, std::max(1.2, 1.6 / scale), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(glyphPath(glyph));
    painter.restore();
}

void paintClipTypeIcon(QPainter &painter, const QRectF &box, ClipTypeIcon icon,
                       const QColor &color)
{
    auto centred = [&](qreal w, qreal h) {
        return QPointF(box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2);
    };
    switch (icon) {
    case ClipTypeIcon::notes:
        paintClipGlyph(painter, ClipGlyph::notes, centred(18, 18), 18, color);
        return;
    case ClipTypeIcon::image:
        paintClipGlyph(painter, ClipGlyph::image, centred(18, 18), 18, color);
        return;
    case ClipTypeIcon::file:
        paintClipGlyph(painter, ClipGlyph::file, centred(20, 20), 20, color);
        return;
    case ClipTypeIcon::folder:
        paintClipGlyph(painter, ClipGlyph::folder, centred(20, 20), 20, color);
        return;
    case ClipTypeIcon::twoFiles:
    case ClipTypeIcon::twoFolders:
    case ClipTypeIcon::folderAndFile: {
        // The pair shares a 24 by 20 area: the front glyph is 16 wide from x = 6, the back one 12
        // wide from x = 1 or 2, so they overlap.
        const QPointF origin = centred(24, 20);
        const bool mixed = icon == ClipTypeIcon::folderAndFile;
        // A mixed pair has the file in front and the folder behind.
        const ClipGlyph front = icon == ClipTypeIcon::twoFolders ? ClipGlyph::folder : ClipGlyph::file;
        const ClipGlyph back = icon == ClipTypeIcon::twoFiles ? ClipGlyph::file : ClipGlyph::folder;
        const QPointF frontAt = origin + QPointF(6, 0);
        // The front glyph covers the back one: leave its area out of the back glyph's strokes.
        QTransform t;
        t.translate(frontAt.x(), frontAt.y());
        // Added after the translation, so points are scaled first and then moved, matching how
        // paintClipGlyph will place the front glyph.
        t.scale(16 / kGrid, 16 / kGrid);
        QPainterPath clip;
        clip.addRect(box.adjusted(-4, -4, 4, 4));
        painter.save();
        // The box was grown by 4 so that strokes at its edge are not cut. This replaces the clip
        // in force, so the front glyph has to wait for the restore.
        painter.setClipPath(clip.subtracted(t.map(glyphPath(front)).simplified()));
        if (mixed)
            paintClipGlyph(painter, back, origin + QPointF(1, 3), 12, withAlpha(color, 183)); // 0.72
        else
            paintClipGlyph(painter, back, origin + QPointF(2, 3), 12, withAlpha(color, 165)); // 0.65
        painter.restore();
        paintClipGlyph(painter, front, frontAt, 16, color);
        return;
    }
    }
}

void paintClipPin(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the size, which keeps the pin's shape in a box that is not square.
    const qreal size = std::min(box.width(), box.height());
    painter.translate(box.center() - QPointF(size, size) / 2);
    painter.scale(size / kGrid, size / kGrid);
    // Head, waist and collar on a 24 grid, then the needle.
    QPainterPath body;
    body.moveTo(7.5, 2.5);
    body.lineTo(16.5, 2.5);
    body.lineTo(15, 4.5);
    body.lineTo(15, 9.5);
    body.lineTo(19, 14.5);
    body.lineTo(5, 14.5);
    body.lineTo(9, 9.5);
    body.lineTo(9, 4.5);
    body.closeSubpath();
    // Unlike in paintClipGlyph, the pen widths here are plain grid units and shrink with the pin:
    // 1.5 units are 0.75 pixels at size 12.
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(body);
    painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(12, 14.5), QPointF(12, 21.5));
    painter.restore();
}

// Draws a faint full ring with a 100-degree arc over it. `phase` is the part of a turn done, from
// 0 up to 1.
void paintClipSpinner(QPainter &painter, const QRectF &box, const QColor &color, qreal phase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(box.center() - QPointF(7, 7), QSizeF(14, 14)); // 16 minus stroke
    QColor track = color;
    track.setAlpha(50);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so the minus
    // sign makes the arc turn clockwise. A phase of 0.25 gives -1440, which is six o'clock.
    const int start = int(-phase * 360 * 16);
    painter.drawArc(ring, start, 100 * 16);
    painter.restore();
}

// One clock serves all spinners, so they turn in step, once every 900 ms: 1125 ms after the start
// the phase is 225 / 900 = 0.25. It only answers the time; the arc moves when the row is painted
// again.
qreal clipSpinnerPhase()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return qreal(clock.elapsed() % 900) / 900.0;
}

} // namespace tallybird

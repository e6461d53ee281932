/*
 * Renders line drawings, given as functions that paint on a 24 by 24 grid, into pixmaps and icons
 * of several sizes.
 */
#include "stroke_icon.h"

#include <QPainter>

namespace tallybird {

QPixmap renderStrokeIcon(const StrokeDrawing &draw, const QColor &color, int size, qreal dpr)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p);
    return pixmap;
}

QIcon strokeIcon(const StrokeDrawing &draw, const QColor &color, const QColor &disabled)
{
    QIcon icon;
    for (const int size : {16, 18, 20, 24})
        for (const qreal dpr : {1.0, 2.0}) {
            icon.addPixmap(renderStrokeIcon(draw, color, size, dpr), QIcon::Normal);
            // An invalid colour leaves this mode out, and Qt then derives the disabled look from
            // the normal pixmaps.
            if (disabled.isValid())
                icon.addPixmap(renderStrokeIcon(draw, disabled, size, dpr), QIcon::Disabled);
        }
    return icon;
}

} // namespace tallybird

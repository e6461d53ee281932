/*
 * Draws the icons as strokes on a painter instead of loading images. `cloudIcon` wraps `draw` in a
 * callback that carries the kind by value and hands it to `strokeIcon` with the two colours;
 * `draw` then picks the strokes by kind. The drawing code sets no pen, brush or scale, so these
 * have to be in place on the painter it is given.
 */
#include "cloud_icons.h"

#include "stroke_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace tallybird {

namespace {

void drawEye(QPainter &p)
{
    QPainterPath lid;
    // Both curves run between (2.5, 12) and (21.5, 12) with control points mirrored about y = 12,
    // so the outline closes. The lid reaches from y = 7.125 to 16.875, which leaves room for the
    // circle from 9 to 15.
    lid.moveTo(2.5, 12);
    lid.cubicTo(6, 5.5, 18, 5.5, 21.5, 12);
    lid.cubicTo(18, 18.5, 6, 18.5, 2.5, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3, 3);
}

// One link of a chain: a rounded outline around the segment from `a` to `b`.
void drawChainLink(QPainter &p, QPointF a, QPointF b, qreal radius = 3.5)
{
    const QLineF axis(a, b);
    p.save();
    p.translate(a);
    // `QLineF::angle` counts counter-clockwise while the painter turns clockwise, hence the minus.
    // From (6, 18) to (10.5, 13.5) the angle is 45, and turning by -45 makes the x axis point up
    // and right along the link.
    p.rotate(-axis.angle());
    p.drawRoundedRect(QRectF(-radius, -radius, axis.length() + 2 * radius, 2 * radius), radius, radius);
    p.restore();
}

// Draws on a 24-unit grid.
void draw(QPainter &p, CloudIcon kind)
{
    switch (kind) {
    case CloudIcon::refresh: {
        QPainterPath arc;
        // The arc starts at 60 degrees and runs 300 counter-clockwise, which leaves the gap
        // between 0 and 60. Its start, about (15.5, 5.9), is the tip of the arrow head.
        arc.arcMoveTo(QRectF(5, 5, 14, 14), 60);
        arc.arcTo(QRectF(5, 5, 14, 14), 60, 300);
        p.drawPath(arc);
        const QPointF tip = arc.pointAtPercent(0);
        p.drawPolyline(QPolygonF({tip + QPointF(-4.5, -0.5), tip, tip + QPointF(-0.5, -4.5)}));
        break;
    }
    case CloudIcon::link:
        drawChainLink(p, QPointF(6, 18), QPointF(10.5, 13.5));
        drawChainLink(p, QPointF(13.5, 10.5), QPointF(18, 6));
        // Overlaps the near ends of both links, so the chain reads as joined.
        p.drawLine(QPointF(9.5, 14.5), QPointF(14.5, 9.5));
        break;
    case CloudIcon::unlink: // the chain, struck through
        drawChainLink(p, QPointF(6, 18), QPointF(10.5, 13.5));
        drawChainLink(p, QPointF(13.5, 10.5), QPointF(18, 6));
        p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
        break;
    case CloudIcon::save: {
        QPainterPath body;
        body.moveTo(4, 4);
        body.lineTo(16.5, 4);
        body.lineTo(20, 7.5);
        body.lineTo(20, 20);
        body.lineTo(4, 20);
        body.closeSubpath();
        p.drawPath(body);
        p.drawRect(QRectF(8, 4, 7, 4.5));
        p.drawRect(QRectF(7, 13, 10, 7));
        break;
    }
    case CloudIcon::signal:
        p.drawLine(QPointF(5, 20), QPointF(5, 16));
        p.drawLine(QPointF(10, 20), QPointF(10, 12));
        p.drawLine(QPointF(15, 20), QPointF(15, 8));
        p.drawLine(QPointF(20, 20), QPointF(20, 4));
        break;
    case CloudIcon::login:
        p.drawPolyline(QPolygonF({QPointF(13, 4), QPointF(19, 4), QPointF(19, 20), QPointF(13, 20)}));
        p.drawLine(QPointF(4, 12), QPointF(14, 12));
        p.drawPolyline(QPolygonF({QPointF(10, 8), QPointF(14, 12), QPointF(10, 16)}));
        break;
    case CloudIcon::computer:
        p.drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        p.drawLine(QPointF(12, 16), QPointF(12, 20));
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case CloudIcon::devices:
        p.drawRoundedRect(QRectF(2, 5, 14, 10), 1.5, 1.5);
        p.drawLine(QPointF(5, 19), QPointF(12, 19));
        p.drawLine(QPointF(9, 15), QPointF(9, 19));
        p.drawRoundedRect(QRectF(15.5, 9, 6.5, 11), 1.5, 1.5);
        break;
    case CloudIcon::eye:
        drawEye(p);
        break;
    case CloudIcon::eyeOff:
        drawEye(p);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
}

} // namespace

QIcon cloudIcon(CloudIcon kind, const QColor &color, const QColor &disabled)
{
    return strokeIcon([kind](QPainter &p) { draw(p, kind); }, color, disabled);
}

} // namespace tallybird

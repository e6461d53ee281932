/*
 * Draws the preferences page's icons as lines and curves on a small grid and leaves pen, scaling
 * and conversion to a QIcon to strokeIcon().
 */
#include "preference_icons.h"

#include "stroke_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace tallybird {

namespace {

// Draws on a 24-unit grid.
void draw(QPainter &p, PreferenceIcon kind)
{
    switch (kind) {
    case PreferenceIcon::keyboardCommand: {
        // The looped command-key symbol.
        QPainterPath path;
        // Four circles 5 units across sit at the corners of a 6 by 6 square. The lines below join
        // their centres, 4 + 2.5 = 6.5 and 15 + 2.5 = 17.5, across the gap from 9 to 15.
        path.addEllipse(QRectF(4, 4, 5, 5));
        path.addEllipse(QRectF(15, 4, 5, 5));
        path.addEllipse(QRectF(4, 15, 5, 5));
        path.addEllipse(QRectF(15, 15, 5, 5));
        p.drawPath(path);
        p.drawRect(QRectF(9, 9, 6, 6));
        p.drawLine(QPointF(9, 6.5), QPointF(15, 6.5));
        p.drawLine(QPointF(9, 17.5), QPointF(15, 17.5));
        p.drawLine(QPointF(6.5, 9), QPointF(6.5, 15));
        p.drawLine(QPointF(17.5, 9), QPointF(17.5, 15));
        break;
    }
    case PreferenceIcon::doubleArrowDown:
        p.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(12, 12), QPointF(18, 6)}));
        p.drawPolyline(QPolygonF({QPointF(6, 12), QPointF(12, 18), QPointF(18, 12)}));
        break;
    case PreferenceIcon::doubleArrowUp:
        p.drawPolyline(QPolygonF({QPointF(6, 12), QPointF(12, 6), QPointF(18, 12)}));
        p.drawPolyline(QPolygonF({QPointF(6, 18), QPointF(12, 12), QPointF(18, 18)}));
        break;
    case PreferenceIcon::search:
        p.drawEllipse(QRectF(4, 4, 12, 12));
        // The circle has centre (10, 10) and radius 6, so its rim crosses the diagonal near 14.24
        // and the handle starts just outside it.
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
    case PreferenceIcon::restart: {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(5, 5, 14, 14), 120);
        // Angles run counter-clockwise: from 120 the arc sweeps 280 degrees to 400, that is 40,
        // leaving an 80 degree gap at the top.
        arc.arcTo(QRectF(5, 5, 14, 14), 120, 280);
        p.drawPath(arc);
        // arrowhead at the start of the arc
        const QPointF tip = arc.pointAtPercent(0);
        p.drawPolyline(QPolygonF({tip + QPointF(-4, -1.5), tip, tip + QPointF(0.5, -4.5)}));
        break;
    }
    }
}

} // namespace

QIcon preferenceIcon(PreferenceIcon kind, const QColor &color)
{
    // The colour is fixed in the finished icon, so a scheme change needs a new icon.
    return strokeIcon([kind](QPainter &p) { draw(p, kind); }, color);
}

} // namespace tallybird

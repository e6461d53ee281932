/*
 * Draws the menu glyph as three filled dots, 5.5 apart and centred on the button, in the scheme's
 * onSurfaceVariant colour, so the glyph follows the theme.
 */
#include "more_button.h"

#include "color_scheme.h"

#include <QPainter>

namespace tallybird {

MoreButton::MoreButton(QWidget *parent) : RoundIconButton(36, tr("Menu"), tr("Menu"), parent) {}

void MoreButton::paintGlyph(QPainter &p, const ColorScheme &s)
{
    p.setPen(Qt::NoPen);
    p.setBrush(s.onSurfaceVariant);
    const QPointF c = QRectF(rect()).center();
    constexpr qreal kDot = 2.1;
    constexpr qreal kStep = 5.5;
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(c.x(), c.y() + i * kStep), kDot, kDot);
}

} // namespace tallybird

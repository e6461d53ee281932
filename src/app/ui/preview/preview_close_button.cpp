/*
 * Gives a round icon button the preview's texts and draws its cross.
 */
#include "preview_close_button.h"

#include "color_scheme.h"

#include <QPainter>

namespace tallybird {

PreviewCloseButton::PreviewCloseButton(QWidget *parent)
    : RoundIconButton(32, tr("Close (Esc)"), tr("Close the preview"), parent)
{
    setObjectName(QStringLiteral("previewClose"));
}

void PreviewCloseButton::paintGlyph(QPainter &p, const ColorScheme &s)
{
    p.setPen(QPen(s.onSurfaceVariant, 1.8, Qt::SolidLine, Qt::RoundCap));
    // Taken in floating point: a 32-pixel square has its centre at 16, not 15, and the arms run
    // evenly from 11 to 21.
    const QPointF c = QRectF(rect()).center();
    constexpr qreal kArm = 5.0;
    p.drawLine(c + QPointF(-kArm, -kArm), c + QPointF(kArm, kArm));
    p.drawLine(c + QPointF(-kArm, kArm), c + QPointF(kArm, -kArm));
}

} // namespace tallybird

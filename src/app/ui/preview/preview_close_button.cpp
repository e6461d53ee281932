#include "preview_close_button.h"

#include "theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace tallybird {

PreviewCloseButton::PreviewCloseButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("previewClose"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setToolTip(tr("Close (Esc)"));
    setAccessibleName(tr("Close the preview"));
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void PreviewCloseButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PreviewCloseButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PreviewCloseButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        QColor wash = s.onSurface;
        wash.setAlphaF(isDown() ? 0.12 : 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }
    p.setPen(QPen(s.onSurfaceVariant, 1.8, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(rect()).center();
    constexpr qreal kArm = 5.0;
    p.drawLine(c + QPointF(-kArm, -kArm), c + QPointF(kArm, kArm));
    p.drawLine(c + QPointF(-kArm, kArm), c + QPointF(kArm, -kArm));
}

} // namespace tallybird

/*
 * Paints a menu button by hand from the current colour scheme. Enter and leave events record the
 * hover state and ask for a repaint, and paintEvent() combines it with the pressed state kept by
 * QAbstractButton.
 */
#include "more_button.h"

#include "theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace tallybird {

MoreButton::MoreButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setToolTip(tr("Menu"));
    setAccessibleName(tr("Menu"));
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void MoreButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MoreButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MoreButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        QColor wash = s.onSurface;
        // Pressed wins over hovered, so the wash gets stronger while the mouse button is down.
        wash.setAlphaF(isDown() ? 0.12 : 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        // Two pixels off each side of the 36 pixel button leave a circle 32 across.
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(s.onSurfaceVariant);
    // The floating-point rectangle has its true centre at (18, 18), which puts the dots at y 12.5,
    // 18 and 23.5.
    const QPointF c = QRectF(rect()).center();
    constexpr qreal kDot = 2.1;
    constexpr qreal kStep = 5.5;
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(c.x(), c.y() + i * kStep), kDot, kDot);
}

} // namespace tallybird

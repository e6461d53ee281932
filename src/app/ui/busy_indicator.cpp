/*
 * Paints a three-quarter arc whose start angle a timer advances. The show and hide events start
 * and stop that timer, so a hidden indicator asks for no repaints.
 */
#include "busy_indicator.h"

#include "theme.h"

#include <QPainter>
#include <QTimer>

namespace tallybird {

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    m_timer = new QTimer(this);
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 33 ms makes 30 steps, about one second, per turn.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::instance().scheme().primary, 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts in sixteenths of a degree, counter-clockwise; the minus sign turns the arc
    // clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

} // namespace tallybird

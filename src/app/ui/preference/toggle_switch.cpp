/*
 * Paints a pill-shaped track and a round knob straight from m_on and the current colour scheme, so
 * a change of state or scheme needs just a repaint. The base class's own checked state is not
 * used.
 */
#include "toggle_switch.h"

#include "theme.h"

#include <QPainter>

namespace tallybird {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!m_on); });
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void ToggleSwitch::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    setAccessibleDescription(on ? tr("on") : tr("off"));
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    if (m_on) {
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? s.primary : s.disabled);
    } else {
        p.setPen(QPen(hasFocus() ? s.primary : s.outline, 1.5));
        p.setBrush(s.surfaceContainerHigh);
    }
    p.drawRoundedRect(track, radius, radius);

    // At 44 by 24 the track is 42 by 22 with a radius of 11. On gives a knob 16 wide centred at x
    // = 32, off one 12 wide centred at x = 12.
    const qreal knob = m_on ? track.height() - 6 : track.height() - 10;
    const qreal cx = m_on ? track.right() - radius : track.left() + radius;
    const QRectF knobRect(cx - knob / 2, track.center().y() - knob / 2, knob, knob);
    p.setPen(Qt::NoPen);
    p.setBrush(m_on ? s.onPrimary : s.outline);
    p.drawEllipse(knobRect);
}

} // namespace tallybird

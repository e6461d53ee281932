/*
 * Base for round, flat buttons: it tracks hovering, paints a translucent circle behind the
 * content, and leaves the symbol itself to paintGlyph. Entering, leaving and a theme change each
 * ask for a repaint, which reads the current colours afresh.
 */
#include "round_icon_button.h"

#include "theme.h"

#include <QEnterEvent>
#include <QPainter>

namespace tallybird {

RoundIconButton::RoundIconButton(int diameter, const QString &toolTip, const QString &accessibleName,
                                 QWidget *parent)
    : QAbstractButton(parent), m_diameter(diameter)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    setToolTip(toolTip);
    setAccessibleName(accessibleName);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void RoundIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RoundIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &s = Theme::instance().scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered || isDown()) {
        QColor wash = s.onSurface;
        // A press outweighs hovering, so a held button gets the stronger wash.
        wash.setAlphaF(isDown() ? 0.12 : 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }
    // Painted last so the glyph lies over the wash; the painter still carries the wash's pen and
    // brush if one was drawn.
    paintGlyph(p, s);
}

} // namespace tallybird

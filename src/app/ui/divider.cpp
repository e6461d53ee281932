/*
 * Paints one filled strip, reading the colour from the theme at each paint, so a scheme change
 * needs only a repaint.
 */
#include "divider.h"

#include "theme.h"

#include <QPainter>

namespace tallybird {

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::schemeChanged, this, qOverload<>(&QWidget::update));
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::instance().scheme().outlineVariant);
}

} // namespace tallybird

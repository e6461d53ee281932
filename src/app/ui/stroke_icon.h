#pragma once

// Line icons drawn in code on a 24-unit grid: round caps and joins, a 1.8-unit pen, no fill
// unless the drawing sets one. Rendered for the sizes and pixel ratios buttons ask for.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

class QPainter;

namespace tallybird {

using StrokeDrawing = std::function<void(QPainter &)>;

QPixmap renderStrokeIcon(const StrokeDrawing &draw, const QColor &color, int size, qreal dpr);

// At 16, 18, 20 and 24 pixels, 1x and 2x. With a valid `disabled` colour the disabled mode gets
// pixmaps of its own; otherwise Qt derives them.
QIcon strokeIcon(const StrokeDrawing &draw, const QColor &color, const QColor &disabled = QColor());

} // namespace tallybird

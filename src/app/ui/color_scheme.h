#pragma once

// The colour roles every page and building block draws with, for one brightness.

#include <QColor>

namespace tallybird {

struct ColorScheme
{
    enum class Brightness { light, dark };

    Brightness brightness = Brightness::light;
    QColor surface;
    QColor onSurface;
    QColor surfaceContainerHigh;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor primary;
    QColor onPrimary;
    QColor inversePrimary;
    QColor error;
    QColor highlight; // search matches and other marked text runs
    QColor disabled;  // text and icons of disabled controls

    static ColorScheme light();
    static ColorScheme dark();

    // Every role blended from `from` (t = 0) to `to` (t = 1); the brightness is `to`'s once
    // t reaches one half.
    static ColorScheme lerp(const ColorScheme &from, const ColorScheme &to, qreal t);

    bool operator==(const ColorScheme &) const = default;
};

} // namespace tallybird

/*
 * Builds the two fixed colour schemes and mixes any two schemes into one between them. light and
 * dark fill in every role by hand, and lerp passes each role through blend, so a role added to the
 * struct has to be added in all three. One that is left out stays a default QColor, which is
 * invalid.
 */
#include "color_scheme.h"

namespace tallybird {

// Teal from the app icon as the primary colour, its orange as the highlight, on slightly
// green-tinted neutrals so the two schemes feel like one product.
ColorScheme ColorScheme::light()
{
    ColorScheme s;
    s.brightness = Brightness::light;
    s.surface = QColor(0xF6, 0xF9, 0xF8);
    s.onSurface = QColor(0x17, 0x1D, 0x1C);
    s.surfaceContainerHigh = QColor(0xE4, 0xEA, 0xE8);
    s.onSurfaceVariant = QColor(0x45, 0x50, 0x4E);
    s.outline = QColor(0x72, 0x7C, 0x7A);
    s.outlineVariant = QColor(0xD2, 0xDA, 0xD8);
    s.inverseSurface = QColor(0x2C, 0x32, 0x31);
    s.primary = QColor(0x1D, 0x7F, 0x75);
    s.onPrimary = QColor(0xFF, 0xFF, 0xFF);
    s.inversePrimary = QColor(0x7F, 0xD6, 0xCA);
    s.error = QColor(0xBA, 0x1A, 0x1A);
    s.highlight = QColor(0xF0, 0x78, 0x48);
    s.disabled = QColor(0xA3, 0xAB, 0xA9);
    return s;
}

ColorScheme ColorScheme::dark()
{
    ColorScheme s;
    s.brightness = Brightness::dark;
    s.surface = QColor(0x12, 0x17, 0x17);
    s.onSurface = QColor(0xDD, 0xE4, 0xE2);
    s.surfaceContainerHigh = QColor(0x25, 0x2C, 0x2B);
    s.onSurfaceVariant = QColor(0xAE, 0xBA, 0xB7);
    s.outline = QColor(0x89, 0x94, 0x92);
    s.outlineVariant = QColor(0x33, 0x3D, 0x3B);
    s.inverseSurface = QColor(0xDD, 0xE4, 0xE2);
    s.primary = QColor(0x5F, 0xCF, 0xC1);
    s.onPrimary = QColor(0x00, 0x37, 0x33);
    // The same colour as the light scheme's primary.
    s.inversePrimary = QColor(0x1D, 0x7F, 0x75);
    s.error = QColor(0xFF, 0xB4, 0xAB);
    s.highlight = QColor(0xF5, 0x9A, 0x6E);
    s.disabled = QColor(0x5C, 0x66, 0x64);
    return s;
}

namespace {
// Moves each channel, alpha included, in a straight line from a to b. A red of 29 going to 95
// gives about 62 at t = 0.5.
QColor blend(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

ColorScheme ColorScheme::lerp(const ColorScheme &from, const ColorScheme &to, qreal t)
{
    // At or beyond either end the scheme is returned as it is, so a finished blend compares equal
    // to its target with no rounding, and blend only sees t between 0 and 1.
    if (t <= 0)
        return from;
    if (t >= 1)
        return to;
    ColorScheme s;
    // Brightness has no middle value, so it switches in one step: t = 0.49 still gives from's, 0.5
    // gives to's.
    s.brightness = t < 0.5 ? from.brightness : to.brightness;
    // A role missed from here on would be wrong only while t is between the ends, since the early
    // returns copy whole schemes.
    s.surface = blend(from.surface, to.surface, t);
    s.onSurface = blend(from.onSurface, to.onSurface, t);
    s.surfaceContainerHigh = blend(from.surfaceContainerHigh, to.surfaceContainerHigh, t);
    s.onSurfaceVariant = blend(from.onSurfaceVariant, to.onSurfaceVariant, t);
    s.outline = blend(from.outline, to.outline, t);
    s.outlineVariant = blend(from.outlineVariant, to.outlineVariant, t);
    s.inverseSurface = blend(from.inverseSurface, to.inverseSurface, t);
    s.primary = blend(from.primary, to.primary, t);
    s.onPrimary = blend(from.onPrimary, to.onPrimary, t);
    s.inversePrimary = blend(from.inversePrimary, to.inversePrimary, t);
    s.error = blend(from.error, to.error, t);
    s.highlight = blend(from.highlight, to.highlight, t);
    s.disabled = blend(from.disabled, to.disabled, t);
    return s;
}

} // namespace tallybird

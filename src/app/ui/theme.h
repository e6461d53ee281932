#pragma once

// The application theme: one object holding the colour scheme in use and the text styles.
// It follows the desktop's light or dark setting unless a mode is forced (TALLYBIRD_THEME),
// and moves between the two schemes with a 200 ms colour animation. Pages and building blocks
// read `scheme()` when they paint and listen to `schemeChanged` to restyle.

#include "color_scheme.h"

#include <QFont>
#include <QObject>

#include <chrono>

class QVariantAnimation;

namespace tallybird {

class Theme : public QObject
{
    Q_OBJECT

public:
    enum class Mode { system, light, dark };
    // The text styles the pages use (sizes in logical pixels).
    enum class TextStyle {
        titleLarge,  // 20
        titleMedium, // 16
        titleSmall,  // 14
        labelLarge,  // 14
        bodyMedium,  // 14
        bodySmall,   // 12
    };

    static constexpr std::chrono::milliseconds kAnimationDuration{200};

    // The process's theme, created on first use in light mode.
    static Theme &instance();

    // "light" or "dark" in TALLYBIRD_THEME force that scheme; anything else follows the system.
    static Mode modeFromEnvironment();

    Mode mode() const { return m_mode; }
    // Forcing a mode or a system change applies the target scheme; `animate` false jumps there.
    void setMode(Mode mode, bool animate = true);
    // What the desktop asks for; used while the mode is `system`.
    void setSystemBrightness(ColorScheme::Brightness brightness, bool animate = true);

    // The scheme being shown: the target one, or a blend while the animation runs.
    const ColorScheme &scheme() const { return m_scheme; }
    ColorScheme::Brightness targetBrightness() const;
    bool isAnimating() const;

    // The font of a text style, based on the application font. `weight` overrides the style's.
    static QFont font(TextStyle style, int weight = -1);

    // Pushes the scheme into the application palette, so standard widgets (fields, menus,
    // scroll bars, buttons) match the custom-painted ones.
    void applyToApplication();

    // The application style sheet for the standard controls in `scheme`'s colours.
    static QString styleSheet(const ColorScheme &scheme);

signals:
    void schemeChanged();

private:
    Theme();
    void retarget(bool animate);
    void setScheme(const ColorScheme &scheme);

    Mode m_mode = Mode::light;
    ColorScheme::Brightness m_system = ColorScheme::Brightness::light;
    ColorScheme m_scheme;
    ColorScheme m_from;
    ColorScheme m_to;
    QVariantAnimation *m_animation = nullptr;
    int m_styledBrightness = -1;
};

} // namespace tallybird

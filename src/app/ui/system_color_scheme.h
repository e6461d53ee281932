#pragma once

// Which scheme the desktop asks for. On Linux the XDG desktop portal's "color-scheme" setting
// (org.freedesktop.appearance) over the session bus, watched for changes; where the portal is
// not reachable, GTK_THEME's ":dark" variant or the brightness of the palette Qt started with.
// On Windows the "AppsUseLightTheme" value of the user's personalisation settings.

#include "color_scheme.h"

#include <QObject>
#include <QPalette>

#include <optional>

#if defined(TALLYBIRD_HAVE_DBUS)
#include <QDBusVariant>
#endif

namespace tallybird {

class SystemColorScheme : public QObject
{
    Q_OBJECT

public:
    // Must be created before the theme changes the application palette: the start-up palette
    // is the fallback's source.
    explicit SystemColorScheme(QObject *parent = nullptr);

    ColorScheme::Brightness brightness() const { return m_brightness; }

    // The fallback rule on its own: dark when GTK_THEME names a dark variant or the palette's
    // window colour is darker than its text.
    static ColorScheme::Brightness fromPalette(const QPalette &palette, const QString &gtkTheme);
    // The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) gives none.
    static std::optional<ColorScheme::Brightness> fromPortalValue(uint value);

signals:
    void brightnessChanged(tallybird::ColorScheme::Brightness brightness);

#if defined(TALLYBIRD_HAVE_DBUS)
private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
#endif

private:
    void set(ColorScheme::Brightness brightness);
    void queryPortal();

    ColorScheme::Brightness m_fallback = ColorScheme::Brightness::light;
    ColorScheme::Brightness m_brightness = ColorScheme::Brightness::light;
};

} // namespace tallybird

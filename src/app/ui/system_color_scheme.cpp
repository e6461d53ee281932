/*
 * Decides whether the desktop wants light or dark and reports later changes through
 * brightnessChanged. The constructor settles a fallback synchronously, from the registry on
 * Windows and from GTK_THEME or the palette elsewhere, so brightness() has an answer at once. The
 * portal is then asked asynchronously and may replace that answer. The reply to this query and the
 * portal's change signal both pass through fromPortalValue and set; a value without a preference
 * leads back to the stored fallback, not to the last brightness.
 */
#include "system_color_scheme.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

#if defined(TALLYBIRD_HAVE_DBUS)
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

namespace tallybird {

namespace {
#if defined(TALLYBIRD_HAVE_DBUS)
constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kAppearance = "org.freedesktop.appearance";
constexpr auto kColorScheme = "color-scheme";

// The portal wraps the value in one or two variants depending on its version.
uint unwrapUint(QVariant v)
{
    // Each round strips one layer: a uint inside two variants takes two rounds, and the third
    // finds a plain value and leaves the loop. The bound ends the work on deeper nesting.
    for (int depth = 0; depth < 3; ++depth) {
        if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
            v = v.value<QDBusVariant>().variant();
        else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
            // A QDBusArgument is still in marshalled form, so it has to be streamed out before its
            // content can be read.
            QDBusVariant inner;
            v.value<QDBusArgument>() >> inner;
            v = inner.variant();
        } else
            break;
    }
    bool ok = false;
    const uint value = v.toUInt(&ok);
    // Anything that is not a number becomes 0, which fromPortalValue maps to no preference.
    return ok ? value : 0;
}
#endif
} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent) : QObject(parent)
{
#if defined(Q_OS_WIN)
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                       "Themes\\Personalize"),
        QSettings::NativeFormat);
    // A missing registry value reads as 1 and so gives light.
    m_fallback = personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0
                     ? ColorScheme::Brightness::dark
                     : ColorScheme::Brightness::light;
#else
    m_fallback = fromPalette(QGuiApplication::palette(), qEnvironmentVariable("GTK_THEME"));
#endif
    // Assigned directly, not through set: nothing can be connected during construction, so a
    // signal would reach nobody.
    m_brightness = m_fallback;
    queryPortal();
}

ColorScheme::Brightness SystemColorScheme::fromPalette(const QPalette &palette,
                                                       const QString &gtkTheme)
{
    // The variable wins over the palette. Both "Name:dark" and "Name-dark" match, in any letter
    // case.
    if (gtkTheme.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive) ||
        gtkTheme.contains(QLatin1String("-dark"), Qt::CaseInsensitive))
        return ColorScheme::Brightness::dark;
    const int window = palette.color(QPalette::Window).lightness();
    const int text = palette.color(QPalette::WindowText).lightness();
    // A window lightness of 40 against a text lightness of 230 gives dark; equal values give
    // light.
    return window < text ? ColorScheme::Brightness::dark : ColorScheme::Brightness::light;
}

std::optional<ColorScheme::Brightness> SystemColorScheme::fromPortalValue(uint value)
{
    if (value == 1)
        return ColorScheme::Brightness::dark;
    if (value == 2)
        return ColorScheme::Brightness::light;
    return std::nullopt;
}

void SystemColorScheme::set(ColorScheme::Brightness brightness)
{
    if (brightness == m_brightness)
        return;
    // Stored before the signal, so a slot that calls brightness() sees the new value.
    m_brightness = brightness;
    emit brightnessChanged(brightness);
}

void SystemColorScheme::queryPortal()
{
#if defined(TALLYBIRD_HAVE_DBUS)
    // Without a session bus there is no portal to ask. Asking anyway would make the D-Bus
    // library launch a private bus (dbus-launch) while start-up waits.
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtimeDir.isEmpty() || !QFileInfo::exists(runtimeDir + QStringLiteral("/bus"))))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read is sent, so a change made in between is not missed. The slot is
    // looked up by its text at run time and must keep this exact signature.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kAppearance) << QString::fromLatin1(kColorScheme);
    // Asynchronous: a missing or slow portal must not hold up start-up.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *w) {
                // Deferred, because the watcher is the sender of the signal being handled here.
                w->deleteLater();
                const QDBusMessage reply = w->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                    return; // no portal: the fallback stands
                set(fromPortalValue(unwrapUint(reply.arguments().constFirst())).value_or(m_fallback));
            });
#endif
}

#if defined(TALLYBIRD_HAVE_DBUS)
void SystemColorScheme::onPortalSettingChanged(const QString &ns, const QString &key,
                                               const QDBusVariant &value)
{
    // The portal sends this signal for its other settings too.
    if (ns != QLatin1String(kAppearance) || key != QLatin1String(kColorScheme))
        return;
    set(fromPortalValue(unwrapUint(value.variant())).value_or(m_fallback));
}
#endif

} // namespace tallybird

#pragma once

// The global hotkey through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27 on, GNOME 48 on, Hyprland): the
// app asks for a shortcut with the recorded combination as its preferred trigger, and the
// desktop decides the key (it may ask the user, pick another key or bind nothing). Pressing
// it arrives as the portal's Activated signal.
//
// The portal answers asynchronously, so create() answers a handle at once and the bind
// completes later; a bind the desktop refuses is logged and leaves the handle without a key.

#include "hotkey_grabber.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>

namespace tallybird::platform {

class PortalHotkeyGrabber final : public QObject, public HotkeyGrabber
{
    Q_OBJECT

public:
    explicit PortalHotkeyGrabber(QObject *parent = nullptr);
    ~PortalHotkeyGrabber() override;

    // Whether the session bus has the GlobalShortcuts portal.
    static bool available();
    // The portal's trigger text for a combination ("CTRL+SHIFT+v"); empty when the key is not
    // a letter or digit.
    static QString preferredTrigger(std::uint32_t hidUsage, Modifiers modifiers);

    std::optional<Handle> create(std::uint32_t hidUsage, Modifiers modifiers,
                                 std::function<void()> onPressed) override;
    void dispose(Handle handle) override;

    // What the portal said about the last bind, for diagnostics and tests: the shortcut ids it
    // bound.
    QStringList boundIds() const { return m_boundIds; }

signals:
    void bindFinished(bool bound);

private slots:
    void onActivated(const QDBusMessage &message);

private:
    // Calls `method` on the portal with a fresh request token; `onResponse` gets the
    // Response signal's code and results.
    void request(const QString &method, QList<QVariant> arguments, const QString &token,
                 std::function<void(uint, const QVariantMap &)> onResponse);
    QString requestPath(const QString &token) const;
    void bind();
    void closeSession();

    struct Registration
    {
        QString id;
        QString trigger;
        std::function<void()> onPressed;
    };
    std::map<Handle, Registration> m_registrations;
    Handle m_next = 1;
    QString m_session; // object path, empty until created
    bool m_creating = false;
    int m_tokens = 0;
    QStringList m_boundIds;
};

} // namespace tallybird::platform

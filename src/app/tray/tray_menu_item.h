#pragma once

#include <QString>

namespace tallybird {

// One entry of the tray's context menu. `id` is assigned by TrayIcon in creation order.
struct TrayMenuItem
{
    int id = -1;
    QString key;   // empty for a separator
    QString label; // empty for a separator
    bool separator = false;
    bool enabled = true;

    static TrayMenuItem entry(const QString &key, const QString &label)
    {
        return TrayMenuItem{-1, key, label, false, true};
    }
    static TrayMenuItem divider() { return TrayMenuItem{-1, QString(), QString(), true, false}; }

    bool operator==(const TrayMenuItem &) const = default;
};

} // namespace tallybird

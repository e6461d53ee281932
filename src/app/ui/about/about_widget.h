#pragma once

// The about page: what build is running and the settings in force, each row following the
// signal of the service it shows: the history capacity, the sync interval, the window hotkey and
// the six list bindings by their current labels; then the list's fixed keys. It changes nothing.

#include "package_info.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

namespace tallybird {

class AppSettingsManager;
class ClipboardShortcutManager;
class CloudSyncManager;
class HotKeyManager;
class InfoRow;

class AboutWidget : public QWidget
{
    Q_OBJECT

public:
    // Where the package information comes from; by default this build's.
    using PackageInfoSource = std::function<QCoro::Task<PackageInfo>()>;

    AboutWidget(AppSettingsManager &settings, CloudSyncManager &cloud, HotKeyManager &hotKeys,
                ClipboardShortcutManager &shortcuts, PackageInfoSource packageInfo = {},
                QWidget *parent = nullptr);

    // The value shown in the row labelled `label`, empty when there is no such row.
    QString valueOf(const QString &label) const;
    InfoRow *row(const QString &label) const;

    // "linux" or "windows" (the platform this build runs on).
    static QString platformName();

private:
    void createWidgets();
    void setValue(const char *label, const QString &value);
    void updatePackageRows();
    void updateCapacity();
    void updateCloudInterval();
    void updateHotKey();
    void updateShortcuts();
    QCoro::Task<void> loadPackageInfo();

    AppSettingsManager &m_settings;
    CloudSyncManager &m_cloud;
    HotKeyManager &m_hotKeys;
    ClipboardShortcutManager &m_shortcuts;
    PackageInfoSource m_packageInfoSource;
    std::optional<PackageInfo> m_packageInfo;
    QList<InfoRow *> m_rows;
};

} // namespace tallybird

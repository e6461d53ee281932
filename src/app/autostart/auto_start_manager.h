#pragma once

// Launch at login: reads the package information once and registers the running executable
// with the operating system's launch-at-login facility under the application's name.

#include "launch_at_login.h"
#include "package_info.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tallybird {

class AutoStartManager
{
public:
    // `executablePath` defaults to the running executable.
    explicit AutoStartManager(QString executablePath = {});

    // Reads the package information and sets up the facility. Does not switch anything.
    QCoro::Task<void> init();

    // Fail with StateError before init.
    QCoro::Task<bool> isEnabled();
    QCoro::Task<bool> enable();
    QCoro::Task<bool> disable();

    const std::optional<PackageInfo> &packageInfo() const { return m_packageInfo; }

private:
    const LaunchAtLogin &facility() const;

    QString m_executablePath;
    std::optional<PackageInfo> m_packageInfo;
    std::optional<LaunchAtLogin> m_facility;
};

} // namespace tallybird

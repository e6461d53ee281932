/*
 * Keeps the registration as one value of the user's Run key, named after the application and
 * holding the command line to start. A changed application name therefore means a different
 * registration.
 */
#include "launch_at_login.h"

#include <QDir>
#include <QSettings>

namespace tallybird {

namespace {

const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString program(const QString &executablePath)
{
    // The quotes keep a path with spaces together: C:/My Apps/a.exe becomes "C:\My Apps\a.exe".
    return u'"' + QDir::toNativeSeparators(executablePath) + u'"';
}

QString command(const QString &executablePath)
{
    return program(executablePath) + u' ' + QLatin1String(LaunchAtLogin::kStartHiddenOption);
}

} // namespace

LaunchAtLogin::LaunchAtLogin(QString appName, QString executablePath)
    : m_appName(std::move(appName)), m_executablePath(std::move(executablePath))
{
}

bool LaunchAtLogin::isEnabled() const
{
    const QSettings run(runKey, QSettings::NativeFormat);
    // An entry written before the start-hidden option counts as well.
    const QString value = run.value(m_appName).toString();
    // Letter case is ignored because Windows paths do not normally depend on it.
    return value.compare(command(m_executablePath), Qt::CaseInsensitive) == 0
        || value.compare(program(m_executablePath), Qt::CaseInsensitive) == 0;
}

bool LaunchAtLogin::enable() const
{
    QSettings run(runKey, QSettings::NativeFormat);
    run.setValue(m_appName, command(m_executablePath));
    // QSettings may delay writing, so sync comes first to let status report a failed write.
    run.sync();
    return run.status() == QSettings::NoError;
}

bool LaunchAtLogin::disable() const
{
    QSettings run(runKey, QSettings::NativeFormat);
    run.remove(m_appName);
    run.sync();
    return run.status() == QSettings::NoError;
}

} // namespace tallybird

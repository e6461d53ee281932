/*
 * Ties the launch-at-login registration to the package's name and an executable path in init, then
 * forwards each query and switch to it. All three go through facility, which refuses to work until
 * init has run.
 */
#include "auto_start_manager.h"

#include "core_lib_errors.h"

#include <QCoreApplication>

namespace tallybird {

AutoStartManager::AutoStartManager(QString executablePath) : m_executablePath(std::move(executablePath)) {}

QCoro::Task<void> AutoStartManager::init()
{
    m_packageInfo = PackageInfo::current();
    const QString exe = m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_executablePath;
    m_facility.emplace(m_packageInfo->appName, exe);
    co_return;
}

// The callers are coroutines, so the StateError reaches whoever awaits their task.
const LaunchAtLogin &AutoStartManager::facility() const
{
    if (!m_facility)
        throw StateError(QStringLiteral("AutoStartManager used before init"));
    return *m_facility;
}

QCoro::Task<bool> AutoStartManager::isEnabled()
{
    co_return facility().isEnabled();
}

QCoro::Task<bool> AutoStartManager::enable()
{
    co_return facility().enable();
}

QCoro::Task<bool> AutoStartManager::disable()
{
    co_return facility().disable();
}

} // namespace tallybird

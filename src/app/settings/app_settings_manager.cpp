#include "app_settings_manager.h"

#include "core_lib_errors.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace tallybird {

namespace {

AppSettings initialSettings()
{
    AppSettings s;
    // Shown until the first successful load; a failed load leaves it in place.
    s.maxHistoryItems = 1000;
    return s;
}

} // namespace

AppSettingsManager::AppSettingsManager(SettingsCore &core, StartTicker startTicker, QObject *parent)
    : QObject(parent), m_startTicker(std::move(startTicker)), m_core(core),
      m_settings(initialSettings())
{
}

QCoro::Task<void> AppSettingsManager::init()
{
    co_await refresh();
    // The guarded pointer turns a late tick into a no-op, since a ticker passed in may outlive the
    // manager.
    auto tick = [self = QPointer(this)] {
        if (self)
            self->refreshIfChanged(); // ticks do not wait for each other
    };
    if (m_startTicker) {
        m_startTicker(pollPeriod, std::move(tick));
    } else {
        auto *timer = new QTimer(this);
        timer->setInterval(pollPeriod);
        connect(timer, &QTimer::timeout, this, std::move(tick));
        timer->start();
    }
}

void AppSettingsManager::announceChangesSince(const Snapshot &before)
{
    QPointer self(this); // a receiver may delete the manager
    if (!(m_settings == before.settings))
        emit settingsChanged(m_settings);
    if (self && m_errorText != before.errorText)
        emit errorTextChanged(m_errorText);
    if (self && m_saving != before.saving)
        emit savingChanged(m_saving);
}

QCoro::Task<void> AppSettingsManager::refresh()
{
    QPointer self(this);
    const Snapshot before = snapshot();
    try {
        AppSettings fresh = co_await m_core.getAppSettings();
        if (!self)
            co_return;
        m_settings = std::move(fresh);
        m_errorText.clear();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_errorText = failureText(e);
        qWarning().noquote() << "Error loading app settings:" << m_errorText;
    }
    announceChangesSince(before);
}

QCoro::Task<void> AppSettingsManager::refreshIfChanged()
{
    if (m_saving)
        co_return;
    QPointer self(this);
    try {
        AppSettings fresh = co_await m_core.getAppSettings();
        if (!self || fresh == m_settings)
            co_return;
        const Snapshot before = snapshot();
        m_settings = std::move(fresh);
        m_errorText.clear();
        announceChangesSince(before);
    } catch (const std::exception &) {
        // A failed poll is silent; the next tick tries again.
    }
}

QCoro::Task<void> AppSettingsManager::save(std::uint32_t maxHistoryItems)
{
    Snapshot before = snapshot();
    m_saving = true;
    m_errorText.clear();
    announceChangesSince(before);
    before = snapshot();

    AppSettings record = m_settings;
    record.maxHistoryItems = maxHistoryItems;
    QPointer self(this);
    try {
        AppSettings stored = co_await m_core.saveAppSettings(std::move(record));
        if (!self)
            co_return;
        m_settings = std::move(stored);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_errorText = failureText(e);
        qWarning().noquote() << "Error saving app settings:" << m_errorText;
    }
    m_saving = false;
    announceChangesSince(before);
}

} // namespace tallybird

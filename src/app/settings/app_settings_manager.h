#pragma once

// The settings record the core keeps (history capacity and the fields the app carries along
// unchanged): loaded at start-up, polled every 2 seconds for changes made elsewhere, and
// saved when the user picks a new capacity. Announces each part that changed: the record
// (settingsChanged), a save starting or ending (savingChanged), the failure text
// (errorTextChanged).

#include "records.h"
#include "settings_core.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tallybird {

class AppSettingsManager : public QObject
{
    Q_OBJECT
public:
    // Starts a periodic callback for the life of the manager. Tests pass one they tick by hand.
    using StartTicker = std::function<void(std::chrono::milliseconds period, std::function<void()> tick)>;

    static constexpr std::chrono::milliseconds pollPeriod{2000};

    // `core`: the settings' core calls; it must outlive the manager.
    explicit AppSettingsManager(SettingsCore &core, StartTicker startTicker = {},
                                QObject *parent = nullptr);

    const AppSettings &settings() const { return m_settings; }
    bool saving() const { return m_saving; }
    const QString &errorText() const { return m_errorText; }
    // The settings' core calls, for the settings the core keeps outside the record (the
    // history's retention by age).
    SettingsCore &core() const { return m_core; }

    // One refresh, then refreshIfChanged every 2 seconds.
    QCoro::Task<void> init();
    // Loads the settings; on failure keeps them and sets errorText.
    QCoro::Task<void> refresh();
    // Loads the settings and takes them only when they differ; skipped while a save is in
    // flight; a failure is ignored.
    QCoro::Task<void> refreshIfChanged();
    // Saves the current settings with `maxHistoryItems` replaced.
    QCoro::Task<void> save(std::uint32_t maxHistoryItems);

signals:
    void settingsChanged(const tallybird::AppSettings &settings);
    void savingChanged(bool saving);
    void errorTextChanged(const QString &text);

private:
    struct Snapshot
    {
        AppSettings settings;
        bool saving;
        QString errorText;
    };
    Snapshot snapshot() const { return Snapshot{m_settings, m_saving, m_errorText}; }
    void announceChangesSince(const Snapshot &before);

    StartTicker m_startTicker;
    SettingsCore &m_core;
    AppSettings m_settings;
    bool m_saving = false;
    QString m_errorText;
};

} // namespace tallybird

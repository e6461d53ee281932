#pragma once

// The core calls the app settings service uses, and nothing else: the settings record the core
// keeps (the history capacity among them) is read and written whole; the history's retention
// by age is read and set on its own.
//
// CoreLibApi implements it over the bridge; the start-up hands it to the settings manager;
// tests fake just these two calls.

#include "records.h"

#include <QCoro/QCoroTask>

namespace tallybird {

class SettingsCore
{
public:
    virtual ~SettingsCore() = default;

    virtual QCoro::Task<AppSettings> getAppSettings() = 0;
    // Answers the record as now stored.
    virtual QCoro::Task<AppSettings> saveAppSettings(AppSettings settings) = 0;
    // Forget unpinned entries older than `days` days (0: never). The core keeps the value and
    // applies it at once, at every start and hourly; answers how many entries went now.
    virtual QCoro::Task<std::uint32_t> setHistoryRetention(std::uint32_t days) = 0;
    virtual QCoro::Task<std::uint32_t> getHistoryRetention() = 0;
};

} // namespace tallybird

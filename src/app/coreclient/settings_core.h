#pragma once

// The core calls the app settings service uses, and nothing else: the settings record the core
// keeps (the history capacity among them) is read and written whole.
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
};

} // namespace tallybird

#pragma once

// Every call the app makes into the core: the union of the slices services depend on
// (history_core.h, settings_core.h, cloud_core.h) and the calls only the start-up makes. Each
// operation is asynchronous and yields its decoded result, or fails with a Failure (see
// core_lib_errors.h). Stream calls return their stream at once. CoreLib::instance() is the
// bridge's implementation (core_lib_api_impl.cpp); the start-up hands each service its slice of it.

#include "cloud_core.h"
#include "history_core.h"
#include "settings_core.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tallybird {

class CoreLibApi : public HistoryCore, public RemoteFilesCore, public SettingsCore, public CloudCore
{
public:
    ~CoreLibApi() override = default;

    // Declared by three slices; one implementation answers all of them.
    using HistoryCore::getCloudSyncState;

    // The core's own start, run once by CoreLib::init.
    virtual QCoro::Task<void> initApp() = 0;
    // The path initApp moved an unreadable database to, empty when there was none.
    virtual QCoro::Task<std::string> getMovedAsideDatabase() = 0;
};

} // namespace tallybird

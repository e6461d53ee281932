#include "call_table.h"

#include "core_app.h"
#include "dispatcher.h"

namespace tallybird::core {

using calls::FunctionId;

void registerCalls(Dispatcher &d, CoreApp &app)
{
    using Ctx = const CallContext &;
    d.add<>(FunctionId::initApp, [&app](Ctx) { app.initApp(); });
    d.add<>(FunctionId::getAppSettings, [&app](Ctx) { return app.appSettings(); });
    d.add<AppSettings>(FunctionId::saveAppSettings,
                       [&app](Ctx, AppSettings s) { return app.saveAppSettings(s); });
    d.add<>(FunctionId::getCloudSyncState, [&app](Ctx) { return app.cloudSyncState(); });
    d.add<>(FunctionId::getKnownClients, [&app](Ctx) { return app.knownClients(); });
    d.add<>(FunctionId::getLocalClientName, [&app](Ctx) { return app.localClientName(); });
    d.add<std::string>(FunctionId::setLocalClientName,
                       [&app](Ctx, std::string name) { return app.setLocalClientName(name); });
    d.add<>(FunctionId::shutdownCloudSync, [&app](Ctx) { return app.shutdownCloudSync(); });
    d.add<CloudProvider>(FunctionId::getCloudProviderOauthConfig,
                         [&app](Ctx, CloudProvider p) { return app.oauthConfig(p); });

    // Not implemented yet: answered with a panic naming the call.
    for (const FunctionId id :
         {FunctionId::addClipItemToList, FunctionId::clearCloudSyncConfig,
          FunctionId::requestRemoteFilePaste, FunctionId::saveCloudSyncConfig,
          FunctionId::saveCloudSyncInterval, FunctionId::setClipboardListQuery,
          FunctionId::startClipboardListListener, FunctionId::startClipboardMonitor,
          FunctionId::stopClipboardListListener, FunctionId::stopClipboardMonitor,
          FunctionId::testCloudSyncConfig, FunctionId::updateClipboardListVisibleRange})
        d.addUnsupported(id);
}

} // namespace tallybird::core

#pragma once

// Process-wide entry point of the bridge to the core library. Only the composition root (the
// start-up, and test programs that drive the real core) reaches the API through instance();
// services are handed their slice of it.

#include "core_lib_api.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tallybird {

class CoreLibWire;

class CoreLib
{
public:
    // Loads the core library, checks its content hash, wires up the post function, the host
    // interface table and the shutdown hook, then runs the core's initApp. Fails with
    // StateError when called twice or on a content-hash mismatch, GenericException when the
    // library cannot be opened, ArgumentError when an export is missing.
    static QCoro::Task<void> init();

    // Starts opening the core library on a thread of its own, so that the loader's work
    // (mapping the library and its dependencies, binding their symbols) runs beside the UI
    // thread's instead of blocking it. A second call does nothing. init() then takes the
    // opened library, waiting for the load without blocking the event loop, and fails as it
    // would have had it opened the library itself.
    static void beginLoading();

    // The initialised API; throws StateError before init has completed.
    static CoreLibApi &instance();
    static bool isInitialized();

    // The binding's debug text ("by open(...)"), empty before init.
    static QString loadDescription();
};

} // namespace tallybird

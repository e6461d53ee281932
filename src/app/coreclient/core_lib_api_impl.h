#pragma once

// CoreLibApi over a loaded core library: encodes each call's arguments into a buffer the core
// allocated, dispatches it with a one-shot reply port, and decodes the reply on the UI loop.
// Entries of 256 KiB or more are encoded on a worker thread.

#include "core_lib_api.h"

#include <memory>

namespace tallybird {

class CoreLibWire;

// The API over `wire`, which must outlive it.
std::unique_ptr<CoreLibApi> createCoreLibApi(CoreLibWire &wire);

} // namespace tallybird

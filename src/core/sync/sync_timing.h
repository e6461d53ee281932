#pragma once

// The sync engine's periods (heartbeat, offline, stall, back-off, shortest interval) and this
// device's clock as the engine reads it. Tests shorten the periods and shift the clock through
// the environment.

#include <chrono>
#include <cstdint>

namespace tallybird::core::sync {

struct SyncTiming
{
    std::chrono::seconds heartbeat{120};
    std::chrono::seconds offlineAfter{360};
    std::chrono::seconds stall{30};
    std::chrono::seconds maxBackoff{300};
    std::uint32_t minInterval = 5;
    // A join that has not brought this device its keys within this long is given up on the
    // joining side, so that another device of the space can approve it.
    std::chrono::seconds joinExpiry{900};
    // TALLYBIRD_SYNC_TEST_TIMING=fast shortens all of these for the tests.
    static SyncTiming fromEnvironment();
};

// This device's clock in ms since the epoch; TALLYBIRD_SYNC_TEST_CLOCK_OFFSET_MS shifts it, to
// play a device whose clock is wrong.
std::int64_t deviceNowMs();

} // namespace tallybird::core::sync

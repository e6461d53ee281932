#include "sync_timing.h"

#include "hybrid_clock.h"

#include <cstdlib>
#include <string>

namespace tallybird::core::sync {

SyncTiming SyncTiming::fromEnvironment()
{
    SyncTiming t;
    const char *mode = std::getenv("TALLYBIRD_SYNC_TEST_TIMING");
    if (mode && std::string(mode) == "fast") {
        t.heartbeat = std::chrono::seconds(2);
        t.offlineAfter = std::chrono::seconds(8);
        t.stall = std::chrono::seconds(3);
        t.maxBackoff = std::chrono::seconds(2);
        t.minInterval = 1;
        t.joinExpiry = std::chrono::seconds(6);
    }
    return t;
}

std::int64_t deviceNowMs()
{
    static const std::int64_t offset = [] {
        const char *v = std::getenv("TALLYBIRD_SYNC_TEST_CLOCK_OFFSET_MS");
        return v ? std::strtoll(v, nullptr, 10) : 0;
    }();
    return saturatingAdd(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count(),
                         offset);
}

} // namespace tallybird::core::sync

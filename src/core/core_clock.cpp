/*
 * Adds an environment offset to the system clock's milliseconds, pinning the sum at the int64
 * limits.
 */
#include "core_clock.h"

#include <chrono>
#include <cstdlib>
#include <limits>

namespace tallybird::core {

std::int64_t CoreClock::nowMs()
{
    static const std::int64_t offset = [] {
        const char *v = std::getenv("TALLYBIRD_TEST_CLOCK_OFFSET_MS");
        // Text with no leading number yields 0; strtoll clamps out-of-range values.
        return v ? std::int64_t(std::strtoll(v, nullptr, 10)) : std::int64_t(0);
    }();
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Compared by subtraction because now + offset could itself overflow: with offset 10, any now
    // above kMax - 10 returns kMax.
    if (offset > 0 && now > kMax - offset)
        return kMax;
    if (offset < 0 && now < kMin - offset)
        return kMin;
    return now + offset;
}

} // namespace tallybird::core

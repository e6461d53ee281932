#pragma once

// The core's "now" for the times it stores and compares (when an entry was copied, the age
// limit of the history). TALLYBIRD_TEST_CLOCK_OFFSET_MS shifts it, read once per process, so
// that tests can play a core started days later.

#include <cstdint>

namespace tallybird::core {

class CoreClock
{
public:
    // Milliseconds since the epoch, shifted by the test offset (0 unless set).
    static std::int64_t nowMs();
};

} // namespace tallybird::core

#pragma once

// The stamps that order published entries across devices: a hybrid of this device's clock
// and the newest stamp seen from anyone. Stamps come from other devices and so are
// untrusted: an imported stamp may lead the server's clock by at most kMaxStampLeadMs, and
// every sum saturates instead of overflowing.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tallybird::core::sync {

// How far ahead of the server's clock an imported stamp may be: a day covers any honest
// clock error between devices and keeps one far-future stamp from dragging the rest along.
inline constexpr std::int64_t kMaxStampLeadMs = std::int64_t(24) * 3600 * 1000;

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The stamp of a new local copy: after everything seen, even when this clock is behind.
inline std::int64_t nextStamp(std::int64_t nowMs, std::int64_t lastMs)
{
    return std::max(nowMs, saturatingAdd(lastMs, 1));
}

// The latest stamp accepted from another device: the server's time (the listing's Date) plus
// the lead, or this device's own clock plus the lead when the server sent no Date.
inline std::int64_t stampCeiling(std::int64_t serverNowMs, std::int64_t localNowMs)
{
    return saturatingAdd(serverNowMs > 0 ? serverNowMs : localNowMs, kMaxStampLeadMs);
}

} // namespace tallybird::core::sync

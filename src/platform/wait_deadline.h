// The deadline of a socket wait, on the system's monotonic clock, and what is left of it
// in the whole milliseconds that poll and its kin take. Shared by both systems' backends.
#pragma once

#include <algorithm>
#include <chrono>

namespace mirabeam::platform {

// A negative timeout means none at all; a huge one is cut to a year so that the sum
// cannot overflow.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    return std::chrono::steady_clock::now() + std::clamp(timeout, std::chrono::milliseconds::zero(), kLongest);
}

// What is left of a wait that must end at deadline, at most 2^30: rounded up, so that a
// wait never ends a fraction of a millisecond early and spins.
inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

}  // namespace mirabeam::platform

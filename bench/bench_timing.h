// Wall-clock timing for the benchmarks that time pieces of work in process.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace mirabeam::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace mirabeam::bench

// A clock that shows what the test sets.
#pragma once

#include <atomic>

#include "platform/clock.h"

namespace mirabeam::testing {

class FakeClock final : public platform::Clock {
public:
    explicit FakeClock(double seconds = 1'700'000'000.0) : seconds_(seconds) {}

    double seconds_since_epoch() const override { return seconds_.load(); }
    void set(double seconds) { seconds_.store(seconds); }

private:
    std::atomic<double> seconds_;
};

}  // namespace mirabeam::testing

// Wall-clock time, behind an interface so that tests can fix it.
#pragma once

namespace mirabeam::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970 with fraction; 0 for a clock set before 1970.
    virtual double seconds_since_epoch() const = 0;
};

// The system's clock.
const Clock& system_clock();

}  // namespace mirabeam::platform

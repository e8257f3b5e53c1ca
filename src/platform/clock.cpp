/*
 * Reads the system's wall clock through one shared object that holds no state.
 */
#include "platform/clock.h"

#include <chrono>

namespace mirabeam::platform {
namespace {

class SystemClock final : public Clock {
public:
    double seconds_since_epoch() const override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        double seconds = std::chrono::duration<double>(since).count();
        return seconds > 0 ? seconds : 0.0;
    }
};

}  // namespace

const Clock& system_clock() {
    // Built on the first call, even when threads race, so callers can keep the reference.
    static const SystemClock clock;
    return clock;
}

}  // namespace mirabeam::platform

#include "platform/steady_clock.h"

#include <thread>

namespace mirabeam::platform {
namespace {

class SystemSteadyClock final : public SteadyClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(time_point until) override { std::this_thread::sleep_until(until); }
};

}  // namespace

SteadyClock& system_steady_clock() {
    static SystemSteadyClock clock;
    return clock;
}

}  // namespace mirabeam::platform

#include "platform/steady_clock.h"

#include <algorithm>
#include <thread>

namespace mirabeam::platform {
namespace {

// A stop is seen within this, however long the sleep.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

class SystemSteadyClock final : public SteadyClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    void sleep_until(time_point until, const std::stop_token& stop) override {
        for (auto at = now(); at < until && !stop.stop_requested(); at = now())
            std::this_thread::sleep_until(std::min<time_point>(until, at + kStopCheck));
    }
};

}  // namespace

SteadyClock& system_steady_clock() {
    static SystemSteadyClock clock;
    return clock;
}

}  // namespace mirabeam::platform

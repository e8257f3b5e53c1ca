// The ration of abandoned control handshakes: per address, in all, the growing wait.
#include <gtest/gtest.h>

#include "core/sessions/handshake_limiter.h"

namespace mirabeam {
namespace {

using namespace std::chrono_literals;
using Clock = HandshakeLimiter::Clock;

constexpr std::uint32_t kA = 0x0A000002, kB = 0x0A000003;

// Tries from one address as fast as the limiter lets them start, each given up at once:
// how many get through in the span.
int tries_through(HandshakeLimiter& limiter, std::uint32_t address, Clock::time_point start, std::chrono::seconds span) {
    int through = 0;
    for (auto now = start; now < start + span; now += 1s) {
        while (limiter.may_start(address, 0, 0, now)) {
            limiter.abandoned(address, now);
            ++through;
        }
    }
    return through;
}

TEST(HandshakeLimiter, ThreeAMinuteThenWaitsThatDouble) {
    HandshakeLimiter limiter;
    auto t0 = Clock::now();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(limiter.may_start(kA, 0, 0, t0));
        EXPECT_FALSE(limiter.abandoned(kA, t0).address_wait);
    }
    // In flight counts as tried: a third at once is allowed, a fourth beside it is not.
    EXPECT_TRUE(limiter.may_start(kA, 0, 0, t0));
    EXPECT_FALSE(limiter.may_start(kA, 1, 1, t0));
    auto third = limiter.abandoned(kA, t0);
    EXPECT_EQ(third.in_window, 3u);
    EXPECT_EQ(third.address_wait, 60s);
    EXPECT_FALSE(limiter.may_start(kA, 0, 0, t0 + 59s));
    EXPECT_TRUE(limiter.may_start(kB, 0, 0, t0 + 59s)) << "another address is not held up";

    // Waits of 60, 120, 240, 480, 900, 900 s: 7 rounds of 3 in the first hour.
    HandshakeLimiter fresh;
    EXPECT_EQ(tries_through(fresh, kA, t0, 3600s), 21);
    // After that a quarter of an hour per round: 12 an hour.
    EXPECT_EQ(tries_through(fresh, kA, t0 + 3600s, 3600s), 12);
}

TEST(HandshakeLimiter, AllAddressesTogetherHaveACap) {
    HandshakeLimiter limiter;
    auto t0 = Clock::now();
    std::uint32_t address = kA;
    int through = 0;
    for (; through < 20 && limiter.may_start(address, 0, 0, t0); ++through, ++address) {
        auto outcome = limiter.abandoned(address, t0);
        EXPECT_FALSE(outcome.address_wait);
        if (through == 5) {
            EXPECT_EQ(outcome.global_wait, 60s);
        }
    }
    EXPECT_EQ(through, 6);
    EXPECT_TRUE(limiter.waiting_until(kB + 100, t0 + 30s));
    EXPECT_FALSE(limiter.waiting_until(kB + 100, t0 + 60s));
}

}  // namespace
}  // namespace mirabeam

// The clock the session tests keep time by: time moves only when every thread that takes
// part waits, and then exactly to the earliest thing due, so that what the tests see is the
// same on a slow machine and a fast one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fake/fake_network.h"
#include "platform/fake/fake_steady_clock.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;
using Clock = FakeSteadyClock;

// A thread that takes part in the clock's time, as a session thread does.
template <typename Body>
std::jthread taking_part(Clock& clock, Body body) {
    return platform::start_thread(clock, std::move(body));
}

TEST(FakeSteadyClock, TimeJumpsToWhatIsDueWhenEveryoneWaits) {
    Clock clock;
    Clock::Participation test(clock);
    const auto start = clock.now();

    // Alone: a long sleep ends at once, exactly its length later.
    const auto real_start = std::chrono::steady_clock::now();
    clock.sleep_for(30s);
    EXPECT_EQ(clock.now() - start, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 5s);

    // With another thread: each wait ends at its own deadline, in order.
    Clock::time_point woke{};
    std::jthread other = taking_part(clock, [&](std::stop_token) {
        clock.sleep_for(100ms);
        woke = clock.now();
    });
    clock.sleep_for(250ms);
    other.join();
    EXPECT_EQ(woke - start, 30s + 100ms);
    EXPECT_EQ(clock.now() - start, 30s + 250ms);
}

TEST(FakeSteadyClock, TimeStandsStillWhileAnyoneWorks) {
    Clock clock;
    Clock::Participation test(clock);
    const auto start = clock.now();
    std::atomic<bool> done{false};
    std::jthread worker = taking_part(clock, [&](std::stop_token) {
        std::this_thread::sleep_for(50ms);  // busy as far as the clock can tell
        done = true;
    });
    EXPECT_TRUE(clock.wait_for_condition([&] { return done.load(); }, 10ms)) << "a 10 ms wait outlasts 50 ms of work";
    EXPECT_EQ(clock.now(), start);
}

TEST(FakeSteadyClock, AConditionIsSeenBeforeTimeMovesOn) {
    Clock clock;
    Clock::Participation test(clock);
    const auto start = clock.now();
    std::atomic<int> ticks{0};
    std::jthread ticker = taking_part(clock, [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            clock.sleep_for(10ms);
            ++ticks;
        }
    });
    ASSERT_TRUE(clock.wait_for_condition([&] { return ticks.load() == 5; }, 1s));
    EXPECT_EQ(clock.now() - start, 50ms) << "not one tick later";
}

TEST(FakeSteadyClock, AStopEndsAWaitAtOnce) {
    Clock clock;
    Clock::Participation test(clock);
    const auto start = clock.now();
    std::jthread sleeper = taking_part(clock, [&](std::stop_token) { clock.sleep_for(24h); });
    std::jthread reader = taking_part(clock, [&](std::stop_token) {
        FakeNetwork network(clock);
        auto socket = network.add_host("h", {}).open_udp(0, 7000).value();
        std::uint8_t buffer[8];
        (void)socket->receive(buffer, 24h);  // ends as a time-out once the thread is asked to stop
    });
    sleeper.request_stop();
    reader.request_stop();
    sleeper.join();
    reader.join();
    EXPECT_EQ(clock.now(), start);
}

TEST(FakeSteadyClock, ADelayedDatagramArrivesWhenItsTimeComes) {
    Clock clock;
    Clock::Participation test(clock);
    FakeNetwork network(clock);
    auto& a = network.add_host("a", {{"eth0", 0x0A000001u, 24}});
    auto& b = network.add_host("b", {{"eth0", 0x0A000002u, 24}});
    network.set_link(a, b, {.delay = 40ms});
    auto from = a.open_udp(0, 0).value();
    auto to = b.open_udp(0, 7000).value();
    const auto start = clock.now();
    ASSERT_TRUE(from->send_to(std::vector<std::uint8_t>{1}, {0x0A000002u, 7000}));
    std::uint8_t buffer[8];
    auto got = to->receive(buffer, 1s);
    ASSERT_TRUE(got && got.value());
    EXPECT_EQ(clock.now() - start, 40ms);
}

}  // namespace
}  // namespace mirabeam::testing

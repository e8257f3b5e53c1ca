// Real commands with a recording shell and a scripted desktop, on an in-memory network
// (platform/fake/fake_network.h) and the fake steady clock it runs on: the application runs
// on a host at 10.203.0.1/24, and test peers are sockets on that host or on others of its
// LAN. The test's thread takes part in the clock's time, so time moves only while the test
// waits (eventually, pause, a peer's receive) and every session thread waits too.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/sessions/session_thread.h"
#include "core/startup.h"
#include "platform/fake/fake_capturer.h"
#include "platform/fake/fake_network.h"
#include "platform/fake/fake_steady_clock.h"
#include "platform/network.h"
#include "support/app_harness.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

// Waits for an observable effect; false when it did not show up in time (real time).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The same, with the time-out kept by the sessions' clock: on the fake one, time jumps
// through whatever the sessions wait for until the effect shows.
inline bool eventually(platform::SteadyClock& clock, const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (auto* fake = dynamic_cast<FakeSteadyClock*>(&clock)) return fake->wait_for_condition(condition, timeout);
    return eventually(condition, timeout);
}

// The log lines written since `from`, timestamps and levels included.
std::vector<std::string> log_lines_since(std::size_t from);
std::size_t log_size();

// A UDP socket that stands in for a peer, by default on the application's own loopback.
struct Peer {
    std::unique_ptr<platform::UdpSocket> socket;
    std::uint16_t port = 0;

    platform::SteadyClock* clock = nullptr;

    explicit Peer(platform::Network& network, std::uint16_t bind_port = 0, std::uint32_t address = 0x7F000001u);
    void send(const std::vector<std::uint8_t>& bytes, std::uint16_t to_port, std::uint32_t to = 0x7F000001u);
    // Every datagram that arrives within the wait.
    std::vector<std::vector<std::uint8_t>> receive_all(std::chrono::milliseconds wait);
    std::optional<std::vector<std::uint8_t>> receive_one(std::chrono::milliseconds wait = std::chrono::seconds(3));
};

inline constexpr std::uint32_t kLanAddress = 0x0ACB0001u;  // 10.203.0.1, the application's host

// The in-memory LAN the application runs on. A base of SessionTest, so that it is made
// before the application handle that points at it and outlives the session threads.
struct SessionLan {
    FakeSteadyClock time;
    FakeNetwork lan{time};
    FakeNetwork::Host& host = lan.add_host("mirabeam-test", {{"lan0", kLanAddress, 24}});
    // Another machine on the LAN.
    FakeNetwork::Host& add_neighbour(const std::string& name, std::uint32_t address) {
        return lan.add_host(name, {{"eth0", address, 24}});
    }
};

class SessionTest : protected SessionLan, public ::testing::Test, protected AppHarness {
protected:
    std::size_t log_start = 0;
    std::uint64_t joins_under_a_lock_at_start = 0;

    // real_sockets: the system's network instead of the in-memory one (the test then runs
    // in a network namespace of its own, see support/in_netns.sh).
    explicit SessionTest(bool real_sockets = false)
        : AppHarness(real_sockets ? platform::system_network() : static_cast<platform::Network&>(host)) {
        if (!real_sockets) taking_part.emplace(time);
    }

    void SetUp() override;
    // Stops what the test left running; no session may have emitted, asked for a window
    // or waited for a thread while holding a lock of the records.
    void TearDown() override;

    CommandResult run(const std::string& name, const Json& args = Json::object()) { return dispatch(ctx, name, args); }
    // Waits for an effect, and lets time pass, on the sessions' clock.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return testing::eventually(ctx.steady_clock, condition, timeout);
    }
    void pause(std::chrono::milliseconds length) { ctx.steady_clock.sleep_for(length); }
    // A thread of the test's that keeps time with the sessions, as theirs do: its pauses are
    // on the sessions' clock, and a stop (request_stop, or the jthread's end) ends them.
    template <typename Body>
    std::jthread timed_thread(Body body) {
        return platform::start_thread(ctx.steady_clock, std::move(body));
    }
    std::vector<std::string> log() const { return log_lines_since(log_start); }
    bool logged(const std::string& text) const;
    std::size_t count_events(const std::string& name) const { return shell.events_named(name).size(); }

private:
    std::optional<FakeSteadyClock::Participation> taking_part;
};

}  // namespace mirabeam::testing

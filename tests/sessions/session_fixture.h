// Real commands over real sockets, with a recording shell and a scripted desktop. Each
// test runs in a network namespace of its own (see support/in_netns.sh).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/sessions/session_thread.h"
#include "core/startup.h"
#include "platform/udp.h"
#include "platform/fake/fake_capturer.h"
#include "support/app_harness.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam::testing {

// Waits for an observable effect; false when it did not show up in time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The log lines written since `from`, timestamps and levels included.
std::vector<std::string> log_lines_since(std::size_t from);
std::size_t log_size();

// A UDP socket on 127.0.0.1 (or another loopback address) that stands in for a peer.
struct Peer {
    platform::UdpSocket socket;
    std::uint16_t port = 0;

    explicit Peer(std::uint16_t bind_port = 0, std::uint32_t address = 0x7F000001u);
    void send(const std::vector<std::uint8_t>& bytes, std::uint16_t to_port, std::uint32_t to = 0x7F000001u);
    // Every datagram that arrives within the wait.
    std::vector<std::vector<std::uint8_t>> receive_all(std::chrono::milliseconds wait);
    std::optional<std::vector<std::uint8_t>> receive_one(std::chrono::milliseconds wait = std::chrono::seconds(3));
};

class SessionTest : public ::testing::Test, protected AppHarness {
protected:
    std::size_t log_start = 0;
    std::uint64_t joins_under_a_lock_at_start = 0;

    void SetUp() override;
    // Stops what the test left running; no session may have emitted, asked for a window
    // or waited for a thread while holding a lock of the records.
    void TearDown() override;

    CommandResult run(const std::string& name, const Json& args = Json::object()) { return dispatch(ctx, name, args); }
    std::vector<std::string> log() const { return log_lines_since(log_start); }
    bool logged(const std::string& text) const;
    std::size_t count_events(const std::string& name) const { return shell.events_named(name).size(); }
};

}  // namespace mirabeam::testing

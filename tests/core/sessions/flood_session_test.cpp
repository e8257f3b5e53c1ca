// What the network can make the sessions keep or send: the device registry stays bounded
// whatever ids answer, the discovery responder answers each source address only a few
// times a second, and the session threads carry names the system shows.
#include "support/session_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/sessions/discovery_wire.h"
#include "platform/thread_name.h"

namespace mirabeam::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001u;

std::set<std::string> registry_ids(AppState& state) {
    std::set<std::string> ids;
    for (const DeviceInfo& device : state.devices.get()) ids.insert(device.id);
    return ids;
}

// A receiver that answers the discovery thread with made-up devices.
struct FakeReceivers {
    platform::Network* network;
    std::unique_ptr<platform::UdpSocket> socket;
    explicit FakeReceivers(platform::Network& on)
        : network(&on), socket(on.open_udp(platform::kAnyAddress, kDiscoveryPort).value()) {}
    platform::Endpoint sender;

    // Waits for the sender's first request and keeps where it came from.
    bool await_request() {
        std::vector<std::uint8_t> buffer(kResponseBufferSize);
        platform::SteadyClock& clock = AppHarness::steady_clock_of(*network);
        auto deadline = clock.now() + 5s;
        while (clock.now() < deadline) {
            auto got = socket->receive(buffer, 500ms);
            if (!got || !got.value()) continue;
            if (is_discovery_request(std::span(buffer.data(), got.value()->size))) {
                sender = got.value()->from;
                return true;
            }
        }
        return false;
    }
    void answer_as(const std::string& id) {
        // From the address it names, as a receiver does.
        ASSERT_TRUE(socket->send_to(build_discovery_response(id, platform::ipv4_to_string(sender.address)), sender));
    }
    // Answers as prefix0, prefix1... in turn, a few at a time, so that no answer is lost
    // to a full socket queue on a slow machine.
    void answer_as_many(const std::string& prefix, int count, AppState& state) {
        for (int i = 0; i < count; ++i) {
            answer_as(prefix + std::to_string(i));
            if (i % 32 == 31 || i == count - 1) {
                ASSERT_TRUE(eventually(AppHarness::steady_clock_of(*network),
                                       [&] { return registry_ids(state).contains(prefix + std::to_string(i)); }));
            }
        }
    }
};

TEST_F(SessionTest, RegistryKeepsAtMost256ReplacingTheDeviceSeenLongestAgo) {
    FakeReceivers receivers{host};
    ASSERT_TRUE(run("discover_devices"));
    ASSERT_TRUE(receivers.await_request());

    // A full registry, all seen at the same moment: d0 is the first to arrive.
    receivers.answer_as_many("d", 256, state);
    ASSERT_EQ(state.devices.get().size(), 256u);

    // d0 answers again later, so d1 is now the one seen longest ago, then d2...
    clock.set(clock.seconds_since_epoch() + 10);
    receivers.answer_as("d0");
    ASSERT_TRUE(eventually([&] {
        for (const DeviceInfo& device : state.devices.get())
            if (device.id == "d0") return device.last_seen == clock.seconds_since_epoch();
        return false;
    }));

    clock.set(clock.seconds_since_epoch() + 10);
    receivers.answer_as_many("new", 255, state);

    std::set<std::string> expected{"d0"};
    for (int i = 0; i < 255; ++i) expected.insert("new" + std::to_string(i));
    EXPECT_EQ(registry_ids(state), expected) << "d1 to d255 were seen longest ago";
    EXPECT_EQ(run("get_discovered_devices").value().size(), 256u);

    // Now d0 is the one seen longest ago.
    clock.set(clock.seconds_since_epoch() + 10);
    receivers.answer_as("last");
    ASSERT_TRUE(eventually([&] { return registry_ids(state).contains("last"); }));
    expected.erase("d0");
    expected.insert("last");
    EXPECT_EQ(registry_ids(state), expected);
}

// A socket standing in for one source address on loopback (127.0.0.x).
struct Source {
    std::unique_ptr<platform::UdpSocket> socket;
    platform::SteadyClock& clock;
    Source(platform::Network& network, std::uint32_t address)
        : socket(network.open_udp(address, 0).value()), clock(AppHarness::steady_clock_of(network)) {}
    int answers_within(std::chrono::milliseconds wait) {
        std::vector<std::uint8_t> buffer(2048);
        int count = 0;
        auto deadline = clock.now() + wait;
        while (clock.now() < deadline) {
            auto got = socket->receive(buffer, 50ms);
            if (got && got.value() && parse_discovery_response(std::span(buffer.data(), got.value()->size))) ++count;
        }
        return count;
    }
};

TEST_F(SessionTest, DiscoveryResponderAnswersEachSourceAFewTimesASecond) {
    ASSERT_TRUE(run("start_receiver"));
    ASSERT_TRUE(eventually([&] { return logged("Receiver started: id="); }));

    // Two addresses flood it at once; each is answered at most 4 times in a window of a
    // second, so at most 8 in the half second around a window's change.
    constexpr int kRequests = 50;
    Source first(host, kLoopback + 1), second(host, kLoopback + 2);
    const Bytes request = build_discovery_request("flood");
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(first.socket->send_to(request, {kLoopback, kDiscoveryPort}));
        ASSERT_TRUE(second.socket->send_to(request, {kLoopback, kDiscoveryPort}));
    }
    // Until no more answers come for a while: every request has been seen by then.
    int answered_first = 0, answered_second = 0;
    for (int quiet = 0; quiet < 3;) {
        const int more_first = first.answers_within(50ms), more_second = second.answers_within(50ms);
        answered_first += more_first;
        answered_second += more_second;
        quiet = more_first + more_second == 0 ? quiet + 1 : 0;
    }
    EXPECT_GE(answered_first, 1);
    EXPECT_LE(answered_first, 8);
    EXPECT_GE(answered_second, 1);
    EXPECT_LE(answered_second, 8);

    // A third address is not held back by the other two.
    Source third(host, kLoopback + 3);
    ASSERT_TRUE(third.socket->send_to(request, {kLoopback, kDiscoveryPort}));
    EXPECT_EQ(third.answers_within(300ms), 1);

    ASSERT_TRUE(run("stop_receiver"));
    const int refused = 2 * kRequests - answered_first - answered_second;
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: " + std::to_string(refused) +
                       " discovery requests over the rate limit were not answered"))
        << "answered " << answered_first << " + " << answered_second;
}

TEST_F(SessionTest, ResponderWithinTheLimitLogsNothingAboutIt) {
    ASSERT_TRUE(run("start_receiver"));
    ASSERT_TRUE(eventually([&] { return logged("Receiver started: id="); }));
    Source sender(host, kLoopback);
    ASSERT_TRUE(sender.socket->send_to(build_discovery_request("s"), {kLoopback, kDiscoveryPort}));
    EXPECT_EQ(sender.answers_within(300ms), 1);
    ASSERT_TRUE(run("stop_receiver"));
    EXPECT_FALSE(logged("rate limit"));
}

TEST_F(SessionTest, TakenControlPortIsLoggedAndTheCastGoesOn) {
    auto squatter = host.listen_tcp(platform::kAnyAddress, 20001);
    ASSERT_TRUE(squatter);
    Peer receiver(host, kMediaPort);
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", kMediaPort}}));
    EXPECT_TRUE(eventually([&] {
        return logged(" WARN mirabeam_lib::input: Control channel not available on port 20001: Address already in use");
    }));
    EXPECT_TRUE(receiver.receive_one()) << "frames still go out";
    EXPECT_TRUE(run("get_cast_status").value()["active"]);
    ASSERT_TRUE(run("stop_cast"));
}

std::string comm_of(const std::filesystem::path& task) {
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::set<std::string> thread_names() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) names.insert(comm_of(task.path()));
    return names;
}

TEST(ThreadNames, LinuxKeepsTheFirst15Characters) {
    const std::pair<const char*, const char*> cases[] = {
        {"mirabeam-sender", "mirabeam-sender"},    // exactly 15
        {"mirabeam-discover", "mirabeam-discov"},  // longer: cut
        {"mirabeam-receiver", "mirabeam-receiv"},
        {"short", "short"},
    };
    for (const auto& [given, shown] : cases) {
        std::string read;
        std::thread([&, given = given] {
            platform::set_current_thread_name(given);
            read = comm_of("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)));
        }).join();
        EXPECT_EQ(read, shown) << given;
    }
}

TEST_F(SessionTest, SessionThreadsAreNamed) {
    ASSERT_TRUE(run("start_receiver"));
    ASSERT_TRUE(run("discover_devices"));
    EXPECT_TRUE(eventually([] {
        auto names = thread_names();
        return names.contains("mirabeam-receiv") && names.contains("mirabeam-discov");
    }));
}

}  // namespace
}  // namespace mirabeam::testing

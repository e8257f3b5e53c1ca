// The receiver session on its ports, fed by test peers on the in-memory LAN.
#include "support/session_fixture.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <regex>

#include "core/sessions/discovery_wire.h"

namespace mirabeam::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Drives the receiver session through its commands while peers send it real datagrams, and judges
// it by what comes out: shell events, log lines and command results. The receiver works on threads
// of its own, so a result is polled for with eventually before it is compared exactly. Tests that
// send traffic call start() first, because a datagram sent before the ports are open would be
// lost. The two taken-port tests occupy a port beforehand and issue the start command directly.
class ReceiverSession : public SessionTest {
protected:
    // The command can return before the receiver's thread is ready, so this also waits for the
    // thread's log line. A failed ASSERT leaves only this helper, not the test that called it.
    void start() {
        ASSERT_TRUE(run("start_receiver"));
        ASSERT_TRUE(eventually([&] { return logged("Receiver started: id="); }));
    }
    // Rebuilds the list from the recorded events on each call, so two calls may differ while
    // frames are still arriving.
    std::vector<Json> frames() const {
        std::vector<Json> out;
        for (const auto& e : shell.events_named("receiver-frame")) out.push_back(e.payload);
        return out;
    }
};

TEST_F(ReceiverSession, StartsOnceShowsTheWindowAndStopsOnce) {
    EXPECT_EQ(run("get_receiver_status").value(), false);
    start();
    EXPECT_EQ(run("get_receiver_status").value(), true);
    auto again = run("start_receiver");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "接收端已在运行");
    EXPECT_EQ(count_events("receiver-started"), 1u);
    // An exact comparison: the refused second start must not have shown or focused the window
    // again.
    EXPECT_EQ(shell.window_ops, (std::vector<std::pair<std::string, WindowOp>>{{"receiver", WindowOp::Show},
                                                                               {"receiver", WindowOp::Focus}}));

    EXPECT_TRUE(run("stop_receiver"));
    EXPECT_EQ(run("get_receiver_status").value(), false);
    EXPECT_EQ(shell.window_ops.back(), (std::pair<std::string, WindowOp>{"receiver", WindowOp::Hide}));
    // Stopping a stopped receiver succeeds but emits nothing, so the event count below stays at
    // one.
    EXPECT_TRUE(run("stop_receiver"));
    EXPECT_EQ(count_events("receiver-stopped"), 1u);
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Receiver started"));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Receiver stopped"));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Receiver thread stopped"));
}

TEST_F(ReceiverSession, AcceptsWellFormedMediaDatagramsInArrivalOrder) {
    start();
    Peer peer{host};
    const Bytes datagrams[] = {
        {0, 0, 0, 7, 0, 0, 0, 1, 0x41},           // the smallest frame
        {0, 0, 0, 8, 0, 0, 0, 1},                 // header only
        {0, 0, 0, 9, 0, 0, 0, 0, 1, 2},           // L = 0
        {0, 0, 0, 10, 0, 0, 0, 3, 1, 2},          // L = n - 7
        {0, 0, 0, 5, 0, 0, 0, 2, 1, 2, 3, 4},     // shorter L: the rest is dropped
        {0, 0, 0, 3, 0, 0, 0, 1, 0xFF},
        {0, 0, 0, 3, 0, 0, 0, 1, 0xFE},
    };
    for (const auto& d : datagrams) peer.send(d, kMediaPort);
    ASSERT_TRUE(eventually([&] { return frames().size() >= 4; }));
    pause(100ms);  // nothing more may come

    EXPECT_EQ(frames(), (std::vector<Json>{Json::parse("[65]"), Json::parse("[1,2]"), Json::parse("[255]"),
                                           Json::parse("[254]")}));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Received frame #7: 1 bytes"));
    EXPECT_TRUE(logged("Received frame #5: 2 bytes"));
    EXPECT_FALSE(logged("Received frame #8:"));
    EXPECT_FALSE(logged("Received frame #9:"));
    EXPECT_FALSE(logged("Received frame #10:"));
}

// The frame source, where a control request goes, is the sender whose frames the receiver
// shows: a few datagrams from another host leave it, a new caster takes it over.
TEST_F(ReceiverSession, TheFrameSourceFollowsThePictureNotAStrayDatagram) {
    start();
    auto cast_from = [this](std::uint32_t address) {
        return timed_thread([this, address](std::stop_token stop) {
            Peer sender(host, 0, address);
            const Bytes frame{0, 0, 0, 1, 0, 0, 0, 1, 0xAA};
            while (!stop.stop_requested()) {
                sender.send(frame, kMediaPort);
                time.sleep_for(20ms);
            }
        });
    };
    std::jthread first = cast_from(0x7F000001u);
    ASSERT_TRUE(eventually([&] { return sessions.receiver.frame_source() == "127.0.0.1"; }));

    Peer stray(host, 0, 0x7F000002u);
    const Bytes junk{0, 0, 0, 2, 0, 0, 0, 1, 0xEE};
    for (int i = 0; i < 3; ++i) stray.send(junk, kMediaPort);
    ASSERT_TRUE(eventually([&] {
        auto all = frames();
        return std::count(all.begin(), all.end(), Json::parse("[238]")) == 3;
    }));
    EXPECT_EQ(sessions.receiver.frame_source(), "127.0.0.1");

    first = {};
    std::jthread second = cast_from(0x7F000002u);
    EXPECT_TRUE(eventually([&] { return sessions.receiver.frame_source() == "127.0.0.2"; }));
}

// A flood of datagrams that pass the header check: the log keeps a line for the first few
// frames of each second and one line for how many more came, so it grows by a few lines a
// second whatever the rate. Every frame is accounted for, also after the flood has ended.
TEST_F(ReceiverSession, AFloodOfFramesLogsAFewLinesASecond) {
    start();
    const std::size_t log_before = log_size();
    const auto started = time.now();
    std::jthread flood = timed_thread([&](std::stop_token stop) {  // 20 000 datagrams a second
        Peer peer{host};
        const Bytes junk{0, 0, 0, 42, 0, 0, 0, 1, 0x5A};
        while (!stop.stop_requested()) {
            for (int i = 0; i < 20; ++i) peer.send(junk, kMediaPort);
            time.sleep_for(1ms);
        }
    });
    pause(2500ms);
    flood = {};

    const std::regex more(R"( INFO mirabeam_lib::cast: (\d+) more frames received in the last second$)");
    std::size_t lines = 0, summaries = 0, told = 0;
    auto account = [&] {
        lines = summaries = told = 0;
        for (const auto& line : log()) {
            std::smatch match;
            if (line.find(" INFO mirabeam_lib::cast: Received frame #42: 1 bytes") != std::string::npos) ++lines;
            else if (std::regex_search(line, match, more)) {
                ++summaries;
                told += std::stoull(match[1]);
            }
        }
        return lines + told;
    };
    // The last second's count follows once that second is over, with no further frame.
    ASSERT_TRUE(eventually([&] { return account() == frames().size(); }))
        << lines << " lines and " << told << " frames told for " << frames().size() << " frames";
    const auto seconds = std::chrono::duration<double>(time.now() - started).count();
    std::cout << "flood of " << frames().size() << " frames in " << seconds << " s: the log grew by "
              << log_size() - log_before << " bytes, " << lines << " frame lines and " << summaries
              << " summary lines\n";

    ASSERT_GT(frames().size(), 100u) << "a flood";
    const auto windows = static_cast<std::size_t>(seconds) + 2;
    EXPECT_LE(lines, 5 * windows);
    EXPECT_LE(summaries, windows);
    EXPECT_GE(summaries, 1u);
}

TEST_F(ReceiverSession, AnswersDiscoveryRequestsOnly) {
    start();
    Peer sender{host};
    // One byte short of the 13-byte request sent next.
    sender.send(Bytes{'M', 'I', 'R', 'A', 'B', 'E', 'A', 'M', '_', 'D', 'I', 'S'}, kDiscoveryPort);
    EXPECT_FALSE(sender.receive_one(300ms)) << "12 bytes are not a request";

    sender.send(Bytes{'M', 'I', 'R', 'A', 'B', 'E', 'A', 'M', '_', 'D', 'I', 'S', 'C'}, kDiscoveryPort);
    auto answer = sender.receive_one();
    ASSERT_TRUE(answer);
    auto response = parse_discovery_response(*answer);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->name, "Mirabeam Receiver");
    EXPECT_EQ(response->port, 20000);
    EXPECT_EQ(response->ip, "127.0.0.1") << "the address the request arrived on";
    EXPECT_EQ(response->id.size(), 36u);
    // The line follows the answer, so it may come a moment after the answer arrived.
    EXPECT_TRUE(eventually([&] { return logged("Responded to discovery from 127.0.0.1:" + std::to_string(sender.port)); }));

    // The answer names the address it leaves from, which senders check: asked from the LAN
    // address, that one; asked on the LAN address from loopback, loopback's.
    std::unique_ptr<platform::UdpSocket> lan = host.open_udp(kLanAddress, 0).value();
    const std::pair<platform::UdpSocket*, const char*> askers[] = {{lan.get(), "10.203.0.1"},
                                                                   {sender.socket.get(), "127.0.0.1"}};
    for (auto [asker, ip] : askers) {
        ASSERT_TRUE(asker->send_to(build_discovery_request("s"), {kLanAddress, kDiscoveryPort}));
        Bytes buffer(2048);
        auto got = asker->receive(buffer, 3s);
        // A receive can succeed and still hold no datagram, so both levels are checked.
        ASSERT_TRUE(got && got.value()) << ip;
        auto named = parse_discovery_response(std::span(buffer.data(), got.value()->size));
        ASSERT_TRUE(named) << ip;
        EXPECT_EQ(named->ip, ip);
        EXPECT_EQ(platform::ipv4_to_string(got.value()->from.address), ip);
    }
}

// The failed bind reaches only the log: the start command still succeeds, and the session counts
// as running until a stop, which emits its event as usual.
TEST_F(ReceiverSession, TakenDiscoveryPortEndsTheThreadButKeepsTheMark) {
    Peer squatter(host, kDiscoveryPort);
    ASSERT_TRUE(run("start_receiver"));
    EXPECT_EQ(count_events("receiver-started"), 1u);
    ASSERT_TRUE(eventually([&] { return logged(" WARN mirabeam_lib::cast: Receiver discovery bind failed: "); }));
    EXPECT_TRUE(logged("Address already in use"));
    EXPECT_EQ(run("get_receiver_status").value(), true);
    EXPECT_TRUE(run("stop_receiver"));
    EXPECT_EQ(count_events("receiver-stopped"), 1u);
}

TEST_F(ReceiverSession, TakenMediaPortIsReported) {
    Peer squatter(host, kMediaPort);
    ASSERT_TRUE(run("start_receiver"));
    ASSERT_TRUE(eventually([&] { return logged(" WARN mirabeam_lib::cast: Receiver media bind failed: "); }));
}

TEST_F(ReceiverSession, StopWhileFramesStreamIsPromptAndFinal) {
    start();
    std::jthread blaster = timed_thread([&](std::stop_token stop) {
        Peer peer{host};
        Bytes frame(1000, 0xAB);
        frame[0] = frame[1] = frame[2] = 0;
        frame[3] = 1;
        frame[4] = frame[5] = 0;
        frame[6] = 0x03;
        frame[7] = 0xE0;  // L = 992
        while (!stop.stop_requested()) {
            for (int i = 0; i < 20; ++i) peer.send(frame, kMediaPort);
            time.sleep_for(1ms);
        }
    });
    ASSERT_TRUE(eventually([&] { return frames().size() > 50; }));

    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(run("stop_receiver"));
    auto took = std::chrono::steady_clock::now() - before;
    blaster = {};

    EXPECT_LT(took, 1500ms);
    auto events = shell.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "receiver-stopped") << "no frame after the stop event";
}

}  // namespace
}  // namespace mirabeam::testing

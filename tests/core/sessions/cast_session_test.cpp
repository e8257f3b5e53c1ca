// The cast session sending to test peers, and discovery finding a receiver, on the
// in-memory LAN.
#include "support/session_fixture.h"

#include "core/sessions/discovery_wire.h"
#include "core/frames/media_datagram.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

class CastSession : public SessionTest {
protected:
    // Both peers live on one address and differ by port alone, which is why the expected texts
    // below spell the ports out.
    Peer room_a{host}, room_b{host};

    void SetUp() override {
        SessionTest::SetUp();
        // B is placed before A on purpose for the order checks: the registry order differs from
        // the alphabetical one and from the order in which a test asks. The base SetUp has to run
        // first.
        state.devices.set({{"b", "Room B", "127.0.0.1", room_b.port, 1.0}, {"a", "Room A", "127.0.0.1", room_a.port, 2.0}});
    }

    Json status() { return run("get_cast_status").value(); }
};

TEST_F(CastSession, StatusBeforeAnyCast) {
    EXPECT_EQ(to_compact(status()),
              std::string(R"({"active":false,"target_device":null,"mode":"","frame_count":0,"receivers":[)") +
                  R"({"id":"b","name":"Room B","ip":"127.0.0.1","port":)" + std::to_string(room_b.port) +
                  R"(,"last_seen":1.0},{"id":"a","name":"Room A","ip":"127.0.0.1","port":)" +
                  std::to_string(room_a.port) + R"(,"last_seen":2.0}],"frames_unchanged":0,"frames_too_large":0,"capture_problem":null,"capture_error":null})");
}

TEST_F(CastSession, RefusalsChangeNothing) {
    // An empty choice and a choice of unknown ids are separate errors, so the interface can tell
    // the user which one happened.
    const std::pair<Json, const char*> cases[] = {
        {Json::array(), "未选择接收端"},
        {Json::array({"x"}), "未找到选中的接收端"},
    };
    for (const auto& [ids, error] : cases) {
        auto result = run("start_cast", {{"deviceIds", ids}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), error);
    }
    EXPECT_EQ(status()["active"], false);
    // A port must fit 16 bits, at most 65535, so 70000 is turned down while the arguments are
    // read, before a cast could start.
    EXPECT_EQ(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 70000}}).error(),
              "invalid args `port` for command `start_cast_manual`: invalid value: integer `70000`, expected u16");
    EXPECT_EQ(status()["active"], false);
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(CastSession, CastsToChosenDevicesInRegistryOrderUntilStopped) {
    // The repeated "a" counts once, and the registry order beats the order asked for: a, b, a
    // becomes Room B, Room A, two devices.
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a", "b", "a"}}}));
    EXPECT_EQ(shell.events_named("cast-started").at(0).payload, "Room B, Room A");
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Cast started to 2 device(s)"));

    auto first_b = room_b.receive_one();
    auto first_a = room_a.receive_one();
    ASSERT_TRUE(first_a && first_b);
    EXPECT_EQ(*first_a, *first_b) << "the same datagram to every target";
    auto frame = read_media_datagram(*first_a);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frame_number, 0u);
    EXPECT_EQ(frame->payload[0], 0xFF);
    EXPECT_EQ(frame->payload[1], 0xD8);
    auto second = read_media_datagram(*room_a.receive_one());
    ASSERT_TRUE(second);
    // Numbers start at 0 and go up by one per frame, so the second datagram in the queue carries
    // 1.
    EXPECT_EQ(second->frame_number, 1u);

    std::string targets = "[\"127.0.0.1:" + std::to_string(room_b.port) + "\", \"127.0.0.1:" + std::to_string(room_a.port) + "\"]";
    EXPECT_TRUE(logged("Sender thread started: targets=" + targets + ", fps=30"));

    Json s = status();
    EXPECT_EQ(s["active"], true);
    EXPECT_EQ(s["mode"], "broadcast");
    // Several targets are folded into one device: ids and addresses are joined by a bare comma,
    // names by a comma and a space. There is room for one port, that of the first target, and
    // last_seen is 0.0.
    EXPECT_EQ(to_compact(s["target_device"]), R"({"id":"b,a","name":"Room B, Room A","ip":"127.0.0.1,127.0.0.1","port":)" +
                                                  std::to_string(room_b.port) + R"(,"last_seen":0.0})");
    // The sender thread keeps counting while the test reads, so just a lower bound can be checked.
    EXPECT_GE(s["frame_count"].get<int>(), 1);

    // An empty choice would give the "nothing chosen" error on its own, so this answer shows that
    // the running cast is checked first.
    EXPECT_EQ(run("start_cast", {{"deviceIds", Json::array()}}).error(), "投屏已在进行中");
    EXPECT_EQ(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 1}}).error(), "投屏已在进行中");

    ASSERT_TRUE(run("stop_cast"));
    room_a.receive_all(200ms);  // whatever was in flight before the stop
    // At 30 frames a second this wait covers about nine frames, so a sender still at work would be
    // noticed.
    EXPECT_TRUE(room_a.receive_all(300ms).empty()) << "no datagram after cast-stopped";
    // Stopping again succeeds but does nothing: the event count on the next line stays at one.
    EXPECT_TRUE(run("stop_cast"));
    EXPECT_EQ(count_events("cast-stopped"), 1u);
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Cast stopped"));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Sender thread stopped"));

    // Stopping clears the active flag alone; the mode and the target of the last cast remain
    // readable.
    s = status();
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["mode"], "broadcast");
    EXPECT_EQ(s["target_device"]["id"], "b,a");
}

TEST_F(CastSession, OneChosenDeviceIsUnicast) {
    // Duplicates are dropped before the mode is chosen: "a" twice is one device and therefore
    // unicast, not broadcast.
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a", "a"}}}));
    EXPECT_EQ(status()["mode"], "unicast");
    ASSERT_TRUE(room_a.receive_one());
    EXPECT_TRUE(room_b.receive_all(200ms).empty());
}

TEST_F(CastSession, ManualCastByAddressOrName) {
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "localhost"}, {"port", room_a.port}}));
    EXPECT_EQ(shell.events_named("cast-started").at(0).payload, "localhost");
    EXPECT_TRUE(logged("Cast started to manual target: localhost:" + std::to_string(room_a.port)));
    ASSERT_TRUE(room_a.receive_one()) << "a host name is resolved once at the start";
    // No registry entry exists for a typed address, so the target is made up from it, with the id
    // and the name derived from the text as entered, not from the resolved address.
    Json target = status()["target_device"];
    EXPECT_EQ(target["id"], "manual-localhost");
    EXPECT_EQ(target["name"], "手动 (localhost)");
    EXPECT_EQ(target["ip"], "localhost");
    // Rules out the 0.0 that a cast to several chosen devices reports.
    EXPECT_GT(target["last_seen"].get<double>(), 1.7e9);
    // Exact equality needs a clock that stands still between the start of the cast and this read.
    EXPECT_EQ(target["last_seen"], clock.seconds_since_epoch()) << "stamped by the application's clock";
    EXPECT_EQ(status()["mode"], "manual");
    ASSERT_TRUE(run("stop_cast"));
}

TEST_F(CastSession, UnresolvableTargetIsReportedOnce) {
    // An empty address fails at once, without waiting for a name server.
    ASSERT_TRUE(run("start_cast_manual", {{"ip", ""}, {"port", 20000}}));
    // Frames are counted even though there is nowhere to send them. Three frames give the sender
    // several chances to repeat the warning, which is what the count below looks for.
    ASSERT_TRUE(eventually([&] { return status()["frame_count"].get<int>() >= 3; }));
    // Stopped before the log is read, so that the sender adds no more lines during the count.
    ASSERT_TRUE(run("stop_cast"));
    int warnings = 0;
    for (const auto& line : log())
        if (line.find(" WARN mirabeam_lib::cast: Cannot resolve target : empty address") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(CastSession, NoMonitorIsLoggedAndStopStaysPrompt) {
    // The factory must be replaced before the cast starts, as the cast gets its capturer from it.
    ctx.make_capturer = [] {
        auto desktop = std::make_unique<FakeCapturer>();
        desktop->monitors.clear();
        return desktop;
    };
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a"}}}));
    ASSERT_TRUE(eventually([&] { return logged(" WARN mirabeam_lib::cast: Monitor 0 not found"); }));
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(run("stop_cast"));
    // Stopping must not sit out a long retry pause while the sender has no monitor to capture.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_TRUE(room_a.receive_all(100ms).empty());
}

TEST_F(CastSession, CaptureFailureIsLoggedWithItsText) {
    ctx.make_capturer = [] {
        auto desktop = std::make_unique<FakeCapturer>();
        // The capturer's own words have to reach the log unchanged behind the "Capture error:"
        // prefix.
        desktop->capture_error = "screen grab failed: BadMatch";
        return desktop;
    };
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a"}}}));
    ASSERT_TRUE(eventually([&] { return logged(" WARN mirabeam_lib::cast: Capture error: screen grab failed: BadMatch"); }));
    ASSERT_TRUE(run("stop_cast"));
}

// A desktop the test changes while the cast runs (the sender thread captures it).
class SharedDesktop {
public:
    template <typename Change>
    void change(Change change) {
        std::lock_guard lock(mutex_);
        change(desktop_);
    }

    class View final : public platform::ScreenCapturer {
    public:
        explicit View(std::shared_ptr<SharedDesktop> desktop) : desktop_(std::move(desktop)) {}
        std::vector<platform::MonitorHandle> enumerate_monitors() override {
            std::lock_guard lock(desktop_->mutex_);
            return desktop_->desktop_.enumerate_monitors();
        }
        Result<platform::MonitorGeometry> monitor_geometry(platform::MonitorHandle monitor) override {
            std::lock_guard lock(desktop_->mutex_);
            if (monitor >= desktop_->desktop_.monitors.size()) return fail("the monitor went away");
            return desktop_->desktop_.monitor_geometry(monitor);
        }
        Result<platform::FrameView> capture(const platform::MonitorGeometry& area) override {
            std::lock_guard lock(desktop_->mutex_);
            return desktop_->desktop_.capture(area);
        }
        Trouble trouble() const override {
            std::lock_guard lock(desktop_->mutex_);
            return desktop_->desktop_.trouble();
        }

    private:
        std::shared_ptr<SharedDesktop> desktop_;
    };

private:
    std::mutex mutex_;
    FakeCapturer desktop_;
};

// A failure that lasts (the user declined to share the screen) is logged once however many
// passes meet it, and the status names it until pictures go out again; a failure of the
// moment is logged at every pass, as before.
TEST_F(CastSession, ALastingCaptureFailureIsLoggedOnceAndNamedInTheStatus) {
    auto desktop = std::make_shared<SharedDesktop>();
    desktop->change([](FakeCapturer& screen) {
        screen.capture_error = "the request to share the screen was declined";
        screen.failure_trouble = platform::ScreenCapturer::Trouble::Refused;
    });
    ctx.make_capturer = [desktop] { return std::make_unique<SharedDesktop::View>(desktop); };
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a"}}}));
    pause(5s);  // ten passes, each followed by the pause of a failed capture
    auto count = [&](const std::string& text) {
        int n = 0;
        for (const auto& line : log())
            if (line.find(" WARN mirabeam_lib::cast: Capture error: " + text) != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(count("the request to share the screen was declined"), 1);
    Json s = status();
    EXPECT_EQ(s["capture_problem"], "refused");
    EXPECT_EQ(s["capture_error"], "the request to share the screen was declined");
    EXPECT_TRUE(room_a.receive_all(1ms).empty());

    desktop->change([](FakeCapturer& screen) {
        screen.capture_error = "screen grab failed: BadMatch";
        screen.failure_trouble = platform::ScreenCapturer::Trouble::Other;
    });
    pause(2s);
    EXPECT_GE(count("screen grab failed: BadMatch"), 3);
    EXPECT_EQ(status()["capture_problem"], "failed");

    desktop->change([](FakeCapturer& screen) { screen.capture_error.reset(); });
    ASSERT_TRUE(room_a.receive_one());
    ASSERT_TRUE(eventually([&] { return status()["capture_problem"].is_null(); }));
    EXPECT_TRUE(status()["capture_error"].is_null());
    ASSERT_TRUE(run("stop_cast"));
}

// An unchanged screen is encoded once; the same picture then goes out again twice a second
// under the following frame numbers, and a change goes out at the next pass.
TEST_F(CastSession, AnUnchangedScreenIsEncodedOnceAndSentAgainTwiceASecond) {
    auto desktop = std::make_shared<SharedDesktop>();
    ctx.make_capturer = [desktop] { return std::make_unique<SharedDesktop::View>(desktop); };
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a"}}}));
    pause(5s);  // about 150 passes at 30 fps
    const auto sent = room_a.receive_all(1ms);
    ASSERT_GE(sent.size(), 9u);
    EXPECT_LE(sent.size(), 12u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto frame = read_media_datagram(sent[i]);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame_number, i);
        EXPECT_TRUE(std::equal(sent[i].begin() + 8, sent[i].end(), sent[0].begin() + 8, sent[0].end()))
            << "keep-alive " << i << " carries the same picture";
    }
    Json s = status();
    EXPECT_EQ(s["frame_count"], sent.size());
    EXPECT_GE(s["frames_unchanged"].get<int>(), 140);
    EXPECT_EQ(s["frames_too_large"], 0);

    desktop->change([](FakeCapturer& screen) { screen.red = 10; });
    const auto changed_at = time.now();
    auto next = room_a.receive_one(1s);
    ASSERT_TRUE(next);
    EXPECT_LE(time.now() - changed_at, 34ms) << "sent at the next pass, not at the next keep-alive";
    EXPECT_FALSE(std::equal(next->begin() + 8, next->end(), sent[0].begin() + 8, sent[0].end()));
    EXPECT_EQ(read_media_datagram(*next)->frame_number, sent.size());
    ASSERT_TRUE(run("stop_cast"));
}

// The configured monitor is the one cast (and the one remote pointer positions map onto);
// when it goes away the first one is cast, named once in the log, until it comes back.
TEST_F(CastSession, TheChosenMonitorIsCastAndFallsBackToTheFirstWhileItIsGone) {
    const platform::MonitorGeometry first{0, 0, 64, 48}, second{64, -24, 32, 24};
    auto desktop = std::make_shared<SharedDesktop>();
    desktop->change([&](FakeCapturer& screen) { screen.monitors = {first, second}; });
    ctx.make_capturer = [desktop] { return std::make_unique<SharedDesktop::View>(desktop); };
    state.current_config.with([](AppConfig& config) { config.cast.monitor = 1; });
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"a"}}}));
    ASSERT_TRUE(eventually([&] { return sessions.cast.cast_monitor() == second; }));

    desktop->change([&](FakeCapturer& screen) { screen.monitors = {first}; });
    ASSERT_TRUE(eventually([&] { return sessions.cast.cast_monitor() == first; }));
    pause(1s);
    const std::string warning = " WARN mirabeam_lib::cast: Monitor 1 not found, casting monitor 0";
    auto lines = log();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(warning) != std::string::npos; }), 1);

    desktop->change([&](FakeCapturer& screen) { screen.monitors = {first, second}; });
    EXPECT_TRUE(eventually([&] { return sessions.cast.cast_monitor() == second; }));
    ASSERT_TRUE(run("stop_cast"));
}

TEST_F(SessionTest, DiscoveryFindsTheReceiverOnItsLanAddress) {
    ASSERT_TRUE(run("start_receiver"));
    ASSERT_TRUE(run("discover_devices"));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Discovery started"));
    EXPECT_EQ(run("discover_devices").error(), "设备发现已在运行");

    // Waiting for two updates lets a repeated answer come in; the single entry checked next shows
    // that it renews the device instead of adding another.
    ASSERT_TRUE(eventually([&] { return count_events("devices-updated") >= 2; }));
    Json devices = run("get_discovered_devices").value();
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["name"], "Mirabeam Receiver");
    // The receiver runs on the same host as the sender, yet it must be listed under its LAN
    // address and not under loopback.
    EXPECT_EQ(devices[0]["ip"], "10.203.0.1");
    EXPECT_EQ(devices[0]["port"], 20000);
    EXPECT_EQ(devices[0]["last_seen"], clock.seconds_since_epoch());
    EXPECT_TRUE(logged("Discovery thread started, broadcasting on port 19999"));

    // A receiver started again answers with a new id: a second entry.
    ASSERT_TRUE(run("stop_receiver"));
    ASSERT_TRUE(run("start_receiver"));
    // The entry with the old id isn't removed, hence two entries for one receiver.
    ASSERT_TRUE(eventually([&] { return run("get_discovered_devices").value().size() == 2; }));
}

TEST_F(SessionTest, ForgedAnswersDoNotRedirectAKnownReceiver) {
    // Stands in for the receivers' discovery port, to learn where the sender asks from.
    std::unique_ptr<platform::UdpSocket> listener = host.open_udp(platform::kAnyAddress, kDiscoveryPort).value();
    ASSERT_TRUE(run("discover_devices"));
    std::vector<std::uint8_t> buffer(kResponseBufferSize);
    std::optional<platform::Endpoint> asker;
    // Up to ten waits of 500 ms, about five seconds in all, and the loop ends at the first query
    // heard.
    for (int tries = 0; tries < 10 && !asker; ++tries)
        if (auto got = listener->receive(buffer, 500ms); got && got.value()) asker = got.value()->from;
    ASSERT_TRUE(asker);
    const platform::Endpoint sender{0x7F000001u, asker->port};

    // The receiver answers from 127.0.0.2, a forger from 127.0.0.3, both to the sender over
    // loopback.
    std::unique_ptr<platform::UdpSocket> receiver = host.open_udp(0x7F000002u, 0).value();
    std::unique_ptr<platform::UdpSocket> forger = host.open_udp(0x7F000003u, 0).value();
    // The address claimed in the answer is passed separately from the socket it leaves by, so a
    // test can make the two disagree.
    auto answer = [&](std::unique_ptr<platform::UdpSocket>& from, const char* id, const char* ip) {
        ASSERT_TRUE(from->send_to(build_discovery_response(id, ip), sender));
    };
    auto devices = [&] {
        std::map<std::string, std::string> ips;
        // Kept in a local because a range-for over part of a temporary result could outlive that
        // result.
        const Json list = run("get_discovered_devices").value();
        for (const Json& device : list) ips[device["id"]] = device["ip"];
        return ips;
    };
    answer(receiver, "r", "127.0.0.2");
    ASSERT_TRUE(eventually([&] { return devices().contains("r"); }));
    // Taken once "r" is listed. The real receiver doesn't answer again, so any later update comes
    // from the forger.
    const std::size_t updates = count_events("devices-updated");

    answer(forger, "r", "127.0.0.9");  // an address it does not send from
    answer(forger, "x", "127.0.0.9");  // a new id likewise
    for (int i = 0; i < 5; ++i) answer(forger, "r", "127.0.0.3");  // its own address, again and again
    answer(forger, "f", "127.0.0.3");  // an id of its own is its to have; arrives last
    // Seven forged answers went out before this one on the same socket. Once "f" is listed they
    // have been handled too, so the checks below don't run too early.
    ASSERT_TRUE(eventually([&] { return devices().contains("f"); }));

    EXPECT_EQ(devices(), (std::map<std::string, std::string>{{"r", "127.0.0.2"}, {"f", "127.0.0.3"}}));
    EXPECT_EQ(count_events("devices-updated"), updates + 1) << "for the forger's own id only";

    // A cast to that receiver goes to it, not to the forger.
    std::unique_ptr<platform::UdpSocket> at_receiver = host.open_udp(0x7F000002u, kMediaPort).value();
    std::unique_ptr<platform::UdpSocket> at_forger = host.open_udp(0x7F000003u, kMediaPort).value();
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"r"}}}));
    // Large enough for the largest UDP datagram, so no frame is cut short.
    std::vector<std::uint8_t> frame(65536);
    auto got = at_receiver->receive(frame, 3s);
    EXPECT_TRUE(got && got.value());
    got = at_forger->receive(frame, 300ms);
    // The receive itself must succeed and bring nothing; a socket error would not pass as silence.
    // It comes after the receiver got a frame, when the cast is known to be sending.
    EXPECT_TRUE(got && !got.value()) << "no frame reaches the forger";
    ASSERT_TRUE(run("stop_cast"));
}

TEST_F(SessionTest, DiscoveryWithNobodyAnsweringFindsNothing) {
    ASSERT_TRUE(run("discover_devices"));
    Peer listener(host, 0);
    pause(800ms);
    EXPECT_EQ(run("get_discovered_devices").value(), Json::array());
    EXPECT_EQ(count_events("devices-updated"), 0u);
}

// Two machines of one LAN: this one finds the other's receiver by its broadcast and casts
// to it over a link that loses half of what crosses it; the frames that get through are
// shown, and the receiver knows where they come from.
TEST_F(SessionTest, AReceiverOnAnotherHostIsFoundAndShowsACastOverALossyLink) {
    FakeNetwork::Host& room_b = add_neighbour("room-b", 0x0ACB0002u);  // 10.203.0.2
    AppHarness b(room_b);
    ASSERT_TRUE(dispatch(b.ctx, "start_receiver", Json::object()));
    ASSERT_TRUE(run("discover_devices"));
    ASSERT_TRUE(eventually([&] { return run("get_discovered_devices").value().size() == 1; }));
    const Json found = run("get_discovered_devices").value()[0];
    EXPECT_EQ(found["ip"], "10.203.0.2");
    EXPECT_EQ(found["port"], kMediaPort);

    lan.set_link(host, room_b, {.loss = 0.5});
    ctx.make_capturer = [] {
        auto screen = std::make_unique<FakeCapturer>();
        screen->moving = true;
        return screen;
    };
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {found["id"]}}}));
    ASSERT_TRUE(eventually([&] { return b.shell.events_named("receiver-frame").size() >= 10; }));
    ASSERT_TRUE(run("stop_cast"));
    stop_sessions(b.ctx);

    EXPECT_GT(lan.dropped(host, room_b), 0u);
    EXPECT_EQ(b.sessions.receiver.frame_source(), "10.203.0.1");
}

// Two monitors whose handles are not their positions, the first one unreadable.
class FirstMonitorUnreadable final : public platform::ScreenCapturer {
public:
    std::vector<platform::MonitorHandle> enumerate_monitors() override { return {7, 9}; }
    Result<platform::MonitorGeometry> monitor_geometry(platform::MonitorHandle monitor) override {
        if (monitor == 7) return fail("BadWindow");
        return platform::MonitorGeometry{0, 0, 800, 600};
    }
    Result<platform::FrameView> capture(const platform::MonitorGeometry&) override { return fail("not captured"); }
};

TEST_F(CastSession, GetMonitorsListsTheReadableMonitorsInEnumerationOrder) {
    const auto two = [](std::optional<std::string> geometry_error) {
        return [geometry_error]() -> std::unique_ptr<platform::ScreenCapturer> {
            auto desktop = std::make_unique<FakeCapturer>();
            desktop->monitors = {{0, 0, 1920, 1080}, {-1280, -200, 1280, 720}};
            desktop->geometry_error = geometry_error;
            return desktop;
        };
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<platform::ScreenCapturer>()> desktop;
        const char* monitors;
    } cases[] = {
        {"two monitors", two(std::nullopt),
         R"([{"index":0,"x":0,"y":0,"width":1920,"height":1080},{"index":1,"x":-1280,"y":-200,"width":1280,"height":720}])"},
        {"no geometry readable", two("BadWindow"), "[]"},
        {"first one unreadable", [] { return std::make_unique<FirstMonitorUnreadable>(); },
         R"([{"index":1,"x":0,"y":0,"width":800,"height":600}])"},
    };
    for (const auto& c : cases) {
        ctx.make_capturer = c.desktop;
        auto monitors = run("get_monitors");
        ASSERT_TRUE(monitors) << c.name << ": " << monitors.error();
        EXPECT_EQ(to_compact(monitors.value()), c.monitors) << c.name;
    }
}

}  // namespace
}  // namespace mirabeam::testing

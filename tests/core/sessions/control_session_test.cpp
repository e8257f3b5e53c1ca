// The control channel between two cores on one host of the in-memory network: this test's
// harness is the sender A (casting a scripted desktop to 127.0.0.1), a second harness is the
// receiver B. Real handshakes, a recording injector on A. (tests/e2e/control_channel_test.py
// runs the channel on real sockets between namespace hosts.)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "core/control/channel_messages.h"
#include "core/control/channel_wire.h"
#include "core/desktop/tray.h"
#include "core/sessions/discovery_wire.h"
#include "platform/environment.h"
#include "platform/fake/fake_capturer.h"
#include "platform/fake/fake_injector.h"
#include "platform/input.h"
#include "platform/tcp.h"
#include "support/session_fixture.h"
#include "support/x_held.h"
#include "support/xvfb.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;
namespace pointer_flag = platform::pointer_flag;

// A's monitor lies right of the primary one; B shows it at half size.
const platform::MonitorGeometry kMonitor{1920, 0, 1280, 720};
constexpr FrameSize kShownFrame{640, 360};

// A's desktop; while paused, a capture waits (on the sessions' clock), so A sends no frames.
class PausableDesktop final : public platform::ScreenCapturer {
public:
    PausableDesktop(std::shared_ptr<std::atomic<bool>> paused, platform::SteadyClock& clock)
        : paused_(std::move(paused)), clock_(clock) {
        desktop_.monitors = {kMonitor};
    }
    std::vector<platform::MonitorHandle> enumerate_monitors() override { return desktop_.enumerate_monitors(); }
    Result<platform::MonitorGeometry> monitor_geometry(platform::MonitorHandle monitor) override {
        return desktop_.monitor_geometry(monitor);
    }
    Result<platform::FrameView> capture(const platform::MonitorGeometry& area) override {
        while (paused_->load()) clock_.sleep_for(5ms);
        return desktop_.capture(area);
    }

private:
    std::shared_ptr<std::atomic<bool>> paused_;
    platform::SteadyClock& clock_;
    FakeCapturer desktop_;
};

// A peer that speaks the channel by hand, to do what no well-behaved receiver does.
struct RawPeer {
    std::unique_ptr<platform::TcpStream> stream;
    platform::SteadyClock* clock = nullptr;
    FrameReader reader{};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(8192);
    bool closed = false;

    static std::optional<RawPeer> connect(platform::Network& network) {
        auto connected = network.connect_tcp({0x7F000001u, kControlPort}, 2s);
        if (!connected) return std::nullopt;
        return RawPeer{std::move(connected.value()), &AppHarness::steady_clock_of(network)};
    }

    // The next frame within the wait; none when the sender closed or said nothing.
    std::optional<std::vector<std::uint8_t>> next_frame(std::chrono::milliseconds wait = 2s) {
        auto deadline = clock->now() + wait;
        while (true) {
            auto frame = reader.next();
            if (frame && frame.value()) return *frame.value();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock->now());
            if (left <= 0ms || closed) return std::nullopt;
            auto got = stream->receive(buffer, std::min(left, 50ms));
            if (!got || (got.value() && *got.value() == 0)) closed = true;
            else if (got.value()) reader.feed(std::span(buffer.data(), *got.value()));
        }
    }

    bool send_body(std::span<const std::uint8_t> body) {
        std::vector<std::uint8_t> out;
        append_frame(out, body);
        return static_cast<bool>(stream->send_all(out, 1s));
    }

    // The whole handshake; the channel, or none when the sender would not go through it.
    std::optional<SecureChannel> handshake() {
        ClientHandshake client;
        if (!send_body(client.hello())) return std::nullopt;
        auto key = next_frame();
        if (!key) return std::nullopt;
        auto reveal = client.on_server_key(*key);
        if (!reveal || !send_body(reveal.value())) return std::nullopt;
        auto ready = next_frame();
        if (!ready) return std::nullopt;
        auto channel = client.on_server_ready(*ready);
        if (!channel) return std::nullopt;
        return std::move(channel.value());
    }

    // Whether the sender closes the connection within the wait (frames it sends are skipped).
    bool closed_within(std::chrono::milliseconds wait) {
        auto deadline = clock->now() + wait;
        while (!closed && clock->now() < deadline) (void)next_frame(50ms);
        return closed;
    }
};

int lines_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class ControlChannel : public SessionTest {
protected:
    FakeInjector injector;
    AppHarness receiver{host};  // B, on the same host as A
    std::shared_ptr<std::atomic<bool>> a_paused = std::make_shared<std::atomic<bool>>(false);

    void SetUp() override {
        SessionTest::SetUp();
        ctx.injector = &injector;
        ctx.make_capturer = [paused = a_paused, &clock = ctx.steady_clock] {
            return std::make_unique<PausableDesktop>(paused, clock);
        };
        ctx.sessions.control.set_limits({.answer_time = 30s, .refusal_pause = 10s, .handshake_time = 2s});
    }

    void TearDown() override {
        a_paused->store(false);
        (void)dispatch(receiver.ctx, "stop_receiver", Json::object());
        stop_sessions(receiver.ctx);
        EXPECT_EQ(receiver.shell.calls_under_a_lock(), 0);
        SessionTest::TearDown();
    }

    CommandResult on_b(const std::string& name, const Json& args = Json::object()) {
        return dispatch(receiver.ctx, name, args);
    }

    // A casts to B, and B has shown a frame.
    void cast_to_b() {
        ASSERT_TRUE(on_b("start_receiver"));
        ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 20000}}));
        ASSERT_TRUE(eventually([&] { return !receiver.sessions.receiver.frame_source().empty(); }));
    }

    Json b_state() { return on_b("get_remote_control").value(); }

    bool b_in(const std::string& state) {
        return eventually([&] { return b_state()["state"] == state; });
    }

    // B asks; A sees the request. The session id.
    std::string request_from_b() {
        EXPECT_TRUE(on_b("request_remote_control"));
        EXPECT_TRUE(b_in("waiting"));
        EXPECT_TRUE(eventually([&] { return count_events("control-request") > requests_seen; }));
        requests_seen = count_events("control-request");
        return shell.events_named("control-request").back().payload.get<std::string>();
    }

    CommandResult b_sends(const RemoteInput& input) {
        return on_b("send_remote_input", {{"event", to_json(input)}});
    }

    std::size_t requests_seen = 0;
};

TEST_F(ControlChannel, AReceiverAsksTheSenderAllowsAndTheReceiverDrives) {
    cast_to_b();
    std::string session = request_from_b();

    // Both ends show the same code; A's dialog learns who asks.
    Json b = b_state();
    Json a = run("get_control_session").value();
    EXPECT_EQ(a["code"], b["code"]);
    EXPECT_EQ(b["code"].get<std::string>().size(), 6u);
    EXPECT_EQ(a["session_id"], session);
    EXPECT_EQ(a["address"], "127.0.0.1");
    EXPECT_EQ(a["name"], platform::host_name());
    EXPECT_EQ(a["state"], "pending");
    auto sessions = shell.events_named("control-session");
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back().payload, a);
    EXPECT_TRUE(logged(" INFO mirabeam_lib::input: Control request received from receiver"));

    // Nothing gets through before the answer.
    EXPECT_EQ(b_sends({MouseMove{1, 1}, kShownFrame}).error(), "反控未授权");

    ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
    ASSERT_TRUE(b_in("granted"));
    EXPECT_EQ(run("get_control_session").value()["state"], "granted");
    // The state is in place before its event goes out: wait for the event too.
    ASSERT_TRUE(eventually([&] { return receiver.shell.events_named("remote-control").size() >= 3; }));
    auto b_events = receiver.shell.events_named("remote-control");
    std::vector<std::string> states;
    for (const auto& e : b_events) states.push_back(e.payload["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"connecting", "waiting", "granted"}));

    // Frame pixels of the half-size picture land on A's monitor at its origin.
    ASSERT_TRUE(b_sends({MouseMove{320.5, 180.25}, kShownFrame}));
    ASSERT_TRUE(b_sends({MouseDown{10, 20, 1}, kShownFrame}));
    ASSERT_TRUE(b_sends({MouseUp{10, 20, 1}, kShownFrame}));
    ASSERT_TRUE(b_sends({MouseWheel{0, 0, 0, -240}, kShownFrame}));
    ASSERT_TRUE(b_sends({KeyPress{0x41, 0x1E}, {}}));
    ASSERT_TRUE(b_sends({KeyRelease{0x41, 0x1E}, {}}));
    std::vector<Injected> want{
        Placement{1920 + 641, 360},
        Placement{1920 + 20, 40},
        platform::PointerRecord{0, 0, pointer_flag::right_down},
        Placement{1920 + 20, 40},
        platform::PointerRecord{0, 0, pointer_flag::right_up},
        Placement{1920, 0},
        platform::PointerRecord{0, 0, pointer_flag::wheel, -240},
        platform::KeyRecord{0x41, 0x1E, platform::key_flag::scan_code},
        platform::KeyRecord{0x41, 0x1E, platform::key_flag::scan_code | platform::key_flag::key_up},
    };
    ASSERT_TRUE(eventually([&] { return injector.recorded().size() >= want.size(); }));
    EXPECT_EQ(injector.recorded(), want);

    // The end of the cast ends the grant on both sides.
    ASSERT_TRUE(run("stop_cast"));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "ended");
    EXPECT_FALSE(ctx.sessions.control.control_granted());
    EXPECT_EQ(shell.events_named("control-denied").back().payload, session);
    EXPECT_EQ(shell.events_named("control-session").back().payload, nullptr);
    EXPECT_EQ(b_sends({MouseMove{1, 1}, kShownFrame}).error(), "反控未授权");
}

// Any host may send B a media datagram. Stray ones from another address, however recent,
// do not make B ask that host: the request goes to the sender whose picture B shows, and
// B's views learn that sender's address with the code.
TEST_F(ControlChannel, StrayDatagramsDoNotMoveTheControlTarget) {
    cast_to_b();
    EXPECT_EQ(receiver.sessions.receiver.frame_source(), "127.0.0.1");
    // A holds its frames, so the stray datagrams are the latest B has.
    a_paused->store(true);
    pause(100ms);

    auto bound = ctx.network.open_udp(0x7F000002u, 0);  // another host: 127.0.0.2
    ASSERT_TRUE(bound) << bound.error();
    std::unique_ptr<platform::UdpSocket> stray = std::move(bound.value());
    const std::vector<std::uint8_t> datagram{0, 0, 0, 1, 0, 0, 0, 2, 0xEE, 0xEE};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stray->send_to(datagram, {0x7F000001u, kMediaPort}));
    ASSERT_TRUE(eventually([&] {
        int seen = 0;
        for (const auto& e : receiver.shell.events_named("receiver-frame")) seen += e.payload == Json::parse("[238,238]");
        return seen == 3;
    })) << "B took the stray datagrams as frames";
    EXPECT_EQ(receiver.sessions.receiver.frame_source(), "127.0.0.1");

    std::string session = request_from_b();
    EXPECT_TRUE(logged("Control requested from 127.0.0.1 for session " + session));
    EXPECT_FALSE(logged("Control requested from 127.0.0.2"));
    EXPECT_EQ(run("get_control_session").value()["session_id"], session);
    EXPECT_EQ(b_state()["address"], "127.0.0.1");
    for (const auto& e : receiver.shell.events_named("remote-control"))
        EXPECT_EQ(e.payload["address"], "127.0.0.1") << e.payload.dump();
}

TEST_F(ControlChannel, RefusedBusyAndTooSoonRequests) {
    ctx.sessions.control.set_limits({.answer_time = 30s, .refusal_pause = 600ms, .handshake_time = 2s});
    cast_to_b();
    std::string session = request_from_b();

    // A second request while one waits for an answer is refused at once.
    // A third host on B's address. Its receiver cannot bind B's ports (its thread ends at
    // once) but counts as running; only the frame source matters.
    AppHarness third{host};
    ASSERT_TRUE(dispatch(third.ctx, "start_receiver", Json::object()));
    third.sessions.receiver.set_frame_source("127.0.0.1");
    ASSERT_TRUE(dispatch(third.ctx, "request_remote_control", Json::object()));
    ASSERT_TRUE(eventually([&] { return third.sessions.remote.state()["state"] == "idle"; }));
    EXPECT_EQ(third.sessions.remote.state()["reason"], "busy");
    EXPECT_EQ(count_events("control-request"), 1u);

    // "拒绝": B hears it, and may not ask again at once.
    ASSERT_TRUE(run("reject_control", {{"sessionId", session}}));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "refused");
    EXPECT_EQ(run("get_control_session").value(), nullptr);

    ASSERT_TRUE(on_b("request_remote_control"));
    ASSERT_TRUE(eventually([&] { return b_state()["reason"] == "wait"; }));
    EXPECT_EQ(count_events("control-request"), 1u);

    // After the pause the host may ask again.
    pause(700ms);
    std::string again = request_from_b();
    EXPECT_NE(again, session);

    // The cast stops while the request waits: B hears it, A's dialog closes.
    ASSERT_TRUE(run("stop_cast"));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "ended");
    EXPECT_EQ(shell.events_named("control-session").back().payload, nullptr);
    stop_sessions(third.ctx);
}

TEST_F(ControlChannel, ARequestNobodyAnswersIsRefused) {
    ctx.sessions.control.set_limits({.answer_time = 300ms, .refusal_pause = 10s, .handshake_time = 2s});
    cast_to_b();
    std::string session = request_from_b();
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "timeout");
    // B may hear the refusal before A's thread has emitted its events.
    ASSERT_TRUE(eventually([&] { return !shell.events_named("control-denied").empty(); }));
    EXPECT_EQ(shell.events_named("control-denied").back().payload, session);
    EXPECT_TRUE(eventually([&] { return shell.events_named("control-session").back().payload.is_null(); }));
    EXPECT_TRUE(logged("Control request timed out for session " + session));

    // An answer after the time-out reaches nobody.
    ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
    EXPECT_EQ(run("get_control_session").value(), nullptr);
}

TEST_F(ControlChannel, EitherUserEndsAGrant) {
    // Four requests from B in a row.
    ctx.sessions.control.set_limits(
        {.answer_time = 30s, .refusal_pause = 10s, .handshake_time = 2s, .requests_per_minute = 4});
    shell.has_tray = true;
    ASSERT_TRUE(run_startup_hook(ctx));
    // The tray offers to end a grant, below "stop_cast", only while one lasts.
    const std::vector<std::string> plain{"start_cast", "stop_cast", "", "receiver", "settings", "about", "", "quit"};
    std::vector<std::string> granted = plain;
    granted.insert(granted.begin() + 2, "stop_control");
    EXPECT_EQ(shell.tray.ids(), plain);
    cast_to_b();
    // A's user, through the sender view's control or the tray; or a control message on A
    // that withdraws the grant, which ends the channel's grant at once, not at B's next
    // input.
    enum class Way { View, Tray, LocalDeny };
    for (Way way : {Way::View, Way::Tray, Way::LocalDeny}) {
        std::string session = request_from_b();
        EXPECT_EQ(shell.tray.ids(), plain) << "a request waits: nothing to end yet";
        ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
        ASSERT_TRUE(b_in("granted"));
        EXPECT_TRUE(eventually([&] { return shell.tray.ids() == granted; }));
        if (way == Way::Tray) handle_tray_item(ctx, "stop_control");
        else if (way == Way::View) ASSERT_TRUE(run("stop_remote_control"));
        else ASSERT_TRUE(run("send_input_event", {{"event", {{"type", "control_deny"}, {"session_id", session}}}}));
        ASSERT_TRUE(b_in("idle"));
        EXPECT_EQ(b_state()["reason"], "ended");
        EXPECT_FALSE(ctx.sessions.control.control_granted());
        EXPECT_EQ(shell.events_named("control-denied").back().payload, way == Way::LocalDeny ? Json(nullptr) : Json(session));
        EXPECT_EQ(run("get_control_session").value(), nullptr);
        EXPECT_TRUE(eventually([&] { return shell.tray.ids() == plain; }));
    }

    // B's user: the channel closes and A's grant goes with it.
    ctx.sessions.control.set_limits(
        {.answer_time = 30s, .refusal_pause = 0ms, .handshake_time = 2s, .requests_per_minute = 4});
    std::string session = request_from_b();
    ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
    ASSERT_TRUE(b_in("granted"));
    ASSERT_TRUE(on_b("end_remote_control"));
    EXPECT_EQ(b_state()["reason"], "stopped");
    ASSERT_TRUE(eventually([&] { return run("get_control_session").value().is_null(); }));
    EXPECT_TRUE(eventually([&] { return !ctx.sessions.control.control_granted(); }));
    EXPECT_TRUE(logged("Control ended for session " + session + ": the connection closed"));
    EXPECT_TRUE(eventually([&] { return shell.tray.ids() == plain; }));
    EXPECT_TRUE(injector.recorded().empty());
}

TEST_F(ControlChannel, OnlyAReceiverOfTheCastMayConnect) {
    ASSERT_TRUE(on_b("start_receiver"));
    EXPECT_EQ(on_b("request_remote_control").error(), "尚未收到投屏画面");

    // A casts somewhere else; B still points its request at A.
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.2"}, {"port", 20000}}));
    receiver.sessions.receiver.set_frame_source("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return logged("Control channel listening on port 20001"); }));
    ASSERT_TRUE(on_b("request_remote_control"));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "unreachable");
    EXPECT_TRUE(logged(" WARN mirabeam_lib::input: Control connection from 127.0.0.1 refused: not a receiver of this cast"));
    EXPECT_EQ(count_events("control-request"), 0u);
    EXPECT_EQ(count_events("control-session"), 0u);
}

// A peer that skips the consent: after the handshake it sends input without a grant, and
// after its request was refused it keeps sending. Nothing is injected, and the refusal is
// logged once for the connection.
TEST_F(ControlChannel, InputWithoutAGrantIsRefused) {
    cast_to_b();
    ASSERT_TRUE(eventually([&] { return logged("Control channel listening on port 20001"); }));
    auto connected = ctx.network.connect_tcp({0x7F000001u, kControlPort}, 2s);
    ASSERT_TRUE(connected) << connected.error();
    std::unique_ptr<platform::TcpStream> stream = std::move(connected.value());

    std::vector<std::uint8_t> buffer(8192);
    FrameReader reader;
    auto next_frame = [&]() -> std::vector<std::uint8_t> {
        for (int i = 0; i < 50; ++i) {
            auto frame = reader.next();
            if (frame && frame.value()) return *frame.value();
            auto got = stream->receive(buffer, 100ms);
            if (got && got.value() && *got.value() > 0) reader.feed(std::span(buffer.data(), *got.value()));
        }
        return {};
    };
    auto send_body = [&](const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> out;
        append_frame(out, body);
        ASSERT_TRUE(stream->send_all(out, 1s));
    };

    ClientHandshake handshake;
    send_body(handshake.hello());
    auto reveal = handshake.on_server_key(next_frame());
    ASSERT_TRUE(reveal);
    send_body(reveal.value());
    auto channel = handshake.on_server_ready(next_frame());
    ASSERT_TRUE(channel);

    RemoteInput move{MouseMove{5, 5}, kShownFrame};
    for (int i = 0; i < 3; ++i) send_body(channel.value().seal(to_text(move)));
    send_body(channel.value().seal(to_text(ChannelRequest{"rogue", "x"})));
    ASSERT_TRUE(eventually([&] { return count_events("control-request") == 1; }));
    ASSERT_TRUE(run("reject_control", {{"sessionId", "rogue"}}));
    for (int i = 0; i < 3; ++i) send_body(channel.value().seal(to_text(move)));
    pause(200ms);

    EXPECT_TRUE(injector.recorded().empty());
    int refusals = 0;
    for (const auto& line : log())
        if (line.find("Control input from 127.0.0.1 refused: control is not granted to it") != std::string::npos)
            ++refusals;
    EXPECT_EQ(refusals, 1);
}

// A receiver of the cast that opens connection after connection gets a few; the rest are
// closed at once, and once it lets go, a real request goes through.
TEST_F(ControlChannel, ConnectionsFromOneHostAreBounded) {
    cast_to_b();
    ASSERT_TRUE(eventually([&] { return logged("Control channel listening on port 20001"); }));
    std::vector<std::unique_ptr<platform::TcpStream>> streams;
    for (int i = 0; i < 10; ++i) {
        auto connected = ctx.network.connect_tcp({0x7F000001u, kControlPort}, 2s);
        ASSERT_TRUE(connected) << connected.error();
        streams.push_back(std::move(connected.value()));
    }
    std::vector<std::uint8_t> buffer(64);
    int closed = 0;
    for (auto& stream : streams) {
        auto got = stream->receive(buffer, 300ms);
        if (!got || (got.value() && *got.value() == 0)) ++closed;
    }
    EXPECT_EQ(closed, 6);

    // Once A has seen them close (within a pass of its thread), B may ask.
    streams.clear();
    bool waiting = false;
    for (int attempt = 0; attempt < 20 && !waiting; ++attempt) {
        ASSERT_TRUE(on_b("request_remote_control"));
        ASSERT_TRUE(eventually([&] { return b_state()["state"] != "connecting"; }));
        waiting = b_state()["state"] == "waiting";
        if (!waiting) pause(100ms);
    }
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(eventually([&] { return count_events("control-request") == 1; }));
}

// A host in the middle that has fixed the code on the receiver's side must find keys that
// give the same code on this side: every try is a handshake that sees this machine's key and
// gives up. They are logged, and beyond three a minute the address is refused before the key
// is shown.
TEST_F(ControlChannel, SilentHandshakeTriesAreRationedAndLogged) {
    cast_to_b();
    ASSERT_TRUE(eventually([&] { return logged("Control channel listening on port 20001"); }));
    int tries = 0, keys_seen = 0;
    const auto start = time.now();
    constexpr auto kWindow = 3s;
    while (time.now() - start < kWindow) {
        auto peer = RawPeer::connect(ctx.network);
        ASSERT_TRUE(peer);
        ++tries;
        ClientHandshake client;
        if (peer->send_body(client.hello()) && peer->next_frame(2s)) ++keys_seen;
        // and goes away without a word, to come back a moment later
        peer.reset();
        pause(10ms);
    }
    std::printf("silent tries from one address in %lld s: %d, of which %d saw the sender's key\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWindow).count()), tries,
                keys_seen);
    EXPECT_GT(tries, 100);
    EXPECT_EQ(keys_seen, 3);

    ASSERT_TRUE(eventually([&] { return logged("abandoned 3 times in a minute; refused for 60 s"); }));
    auto lines = log();
    EXPECT_EQ(lines_with(lines, " WARN mirabeam_lib::input: Control handshake from 127.0.0.1 abandoned"), 2)
        << "the first try, then the start of the wait";
    EXPECT_EQ(lines_with(lines, " WARN mirabeam_lib::input: Control connection from 127.0.0.1 refused: too many "
                                "abandoned handshakes"),
              1);
    EXPECT_EQ(count_events("control-request"), 0u);
}

// A request the peer withdraws counts as a refusal, and an address raises at most three
// dialogs a minute.
TEST_F(ControlChannel, RequestsCannotBeSpammed) {
    cast_to_b();
    std::string first = request_from_b();
    ASSERT_TRUE(on_b("end_remote_control"));  // withdrawn while A's dialog is open
    ASSERT_TRUE(eventually([&] { return run("get_control_session").value().is_null(); }));
    ASSERT_TRUE(on_b("request_remote_control"));
    ASSERT_TRUE(eventually([&] { return b_state()["state"] == "idle"; }));
    EXPECT_EQ(b_state()["reason"], "wait");
    EXPECT_EQ(count_events("control-request"), 1u);

    // Without the pause after a withdrawal: asking and withdrawing as fast as it can (new
    // limits also start the count of abandoned handshakes afresh).
    ctx.sessions.control.set_limits({.answer_time = 30s, .refusal_pause = 0ms, .handshake_time = 2s});
    std::vector<std::string> outcomes;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(on_b("request_remote_control"));
        // B waits (code known) both for a request A shows and for one A is about to deny,
        // so the outcome is A's dialog, or B back to idle with the deny's reason.
        bool shown = false;
        ASSERT_TRUE(eventually([&] {
            shown = !run("get_control_session").value().is_null();
            return shown || b_state()["state"] == "idle";
        }));
        outcomes.push_back(shown ? "shown" : b_state()["reason"].get<std::string>());
        ASSERT_TRUE(on_b("end_remote_control"));
        ASSERT_TRUE(eventually([&] { return run("get_control_session").value().is_null(); }));
    }
    std::printf("dialogs raised by one address in a minute: %zu\n", count_events("control-request"));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"shown", "shown", "wait", "wait", "wait"}));
    EXPECT_EQ(count_events("control-request"), 3u);
    EXPECT_TRUE(logged("Control request from 127.0.0.1 refused: 3 requests in a minute"));

    // Requests refused unseen are guesses at the code like silent handshakes: after three,
    // the address is refused before the key is shown.
    ASSERT_TRUE(eventually([&] { return logged("abandoned 3 times in a minute; refused for 60 s"); }));
    ASSERT_TRUE(on_b("request_remote_control"));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "unreachable");
    EXPECT_EQ(count_events("control-request"), 3u);
}

// Handshaken connections that never ask are closed after the request time, so they cannot
// hold the real receiver out.
TEST_F(ControlChannel, IdleConnectionsEnd) {
    ctx.sessions.control.set_limits({.answer_time = 30s,
                                     .refusal_pause = 10s,
                                     .handshake_time = 2s,
                                     .request_time = 800ms,
                                     .handshakes = {.per_address = 100, .in_all = 100}});
    cast_to_b();
    ASSERT_TRUE(eventually([&] { return logged("Control channel listening on port 20001"); }));
    std::vector<RawPeer> idle;
    for (int i = 0; i < 4; ++i) {
        auto peer = RawPeer::connect(ctx.network);
        ASSERT_TRUE(peer);
        ASSERT_TRUE(peer->handshake());
        idle.push_back(std::move(*peer));
    }
    ASSERT_TRUE(on_b("request_remote_control"));
    ASSERT_TRUE(b_in("idle"));
    EXPECT_EQ(b_state()["reason"], "unreachable") << "four idle connections fill the host's share";

    for (auto& peer : idle) EXPECT_TRUE(peer.closed_within(3s));
    EXPECT_EQ(lines_with(log(), "closed: no request within 800 ms"), 4);
    request_from_b();
    EXPECT_EQ(run("get_control_session").value()["state"], "pending");
}

// Both ends ping while a grant holds, so a grant outlives many heartbeats; a granted peer
// that vanishes without closing loses the grant once it has been silent too long.
TEST_F(ControlChannel, AGrantEndsWhenItsPeerFallsSilent) {
    ctx.sessions.control.set_limits({.answer_time = 30s,
                                     .refusal_pause = 0ms,
                                     .handshake_time = 2s,
                                     .heartbeat = 300ms,
                                     .silence = 4s});
    cast_to_b();
    std::string session = request_from_b();
    ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
    ASSERT_TRUE(b_in("granted"));
    pause(5s);  // beyond the silence, with B's pings every 2 s
    EXPECT_EQ(b_state()["state"], "granted");
    EXPECT_EQ(run("get_control_session").value()["state"], "granted");
    ASSERT_TRUE(on_b("end_remote_control"));
    ASSERT_TRUE(eventually([&] { return run("get_control_session").value().is_null(); }));

    auto peer = RawPeer::connect(ctx.network);
    ASSERT_TRUE(peer);
    auto channel = peer->handshake();
    ASSERT_TRUE(channel);
    ASSERT_TRUE(peer->send_body(channel->seal(to_text(ChannelRequest{"quiet", "x"}))));
    ASSERT_TRUE(eventually([&] { return !run("get_control_session").value().is_null(); }));
    ASSERT_TRUE(run("accept_control", {{"sessionId", "quiet"}}));
    auto granted_at = time.now();
    // The peer reads A's pings but says nothing back.
    std::vector<std::string> heard;
    while (!peer->closed && time.now() - granted_at < 8s) {
        if (auto frame = peer->next_frame(100ms)) {
            auto text = channel->open(*frame);
            ASSERT_TRUE(text);
            heard.push_back(text.value());
        }
    }
    EXPECT_TRUE(peer->closed);
    // The peer may see the close before A's thread has withdrawn the grant and told the views.
    EXPECT_TRUE(eventually([&] { return !ctx.sessions.control.control_granted(); }));
    EXPECT_TRUE(run("get_control_session").value().is_null());
    ASSERT_TRUE(eventually([&] { return shell.events_named("control-denied").back().payload == "quiet"; }));
    EXPECT_TRUE(logged("Control connection from 127.0.0.1 closed: nothing heard for 4000 ms"));
    EXPECT_TRUE(logged("Control ended for session quiet: the connection closed"));
    EXPECT_EQ(lines_with(heard, R"({"type":"control_grant","session_id":"quiet"})"), 1);
    EXPECT_GE(lines_with(heard, R"({"type":"ping"})"), 3);
}

// The same channel with A's desktop on a real X server.
class ControlChannelOnX : public ControlChannel {
protected:
    Xvfb server{"640x480x24"};
    DisplayScope scope{server.name()};
    std::unique_ptr<platform::InputInjector> x_injector;

    void SetUp() override {
        ControlChannel::SetUp();
        ASSERT_TRUE(server.running());
        x_injector = platform::make_input_injector();
        ctx.injector = x_injector.get();
    }

    std::vector<int> keys_down() { return x_keys_down(server.name()); }
    std::vector<int> buttons_down() { return x_buttons_down(server.name()); }
};

// A granted peer presses Ctrl, Super and the left button and goes away: the end of the
// grant lets go of all three on A's X server, whatever ended it.
TEST_F(ControlChannelOnX, NothingStaysPressedWhenAGrantEnds) {
    ctx.sessions.control.set_limits({.answer_time = 30s, .refusal_pause = 0ms, .handshake_time = 2s});
    cast_to_b();
    std::vector<int> held{x_key_code(server.name(), "Control_L"), x_key_code(server.name(), "Super_L")};
    std::sort(held.begin(), held.end());
    const std::vector<int> left{1};
    enum class End { ReceiverLeaves, SenderUserEnds, CastStops };
    for (End end : {End::ReceiverLeaves, End::SenderUserEnds, End::CastStops}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::string session = request_from_b();
        ASSERT_TRUE(run("accept_control", {{"sessionId", session}}));
        ASSERT_TRUE(b_in("granted"));
        ASSERT_TRUE(b_sends({KeyPress{0x11, 0x1D}, {}}));    // left Ctrl
        ASSERT_TRUE(b_sends({KeyPress{0x5B, 0xE05B}, {}}));  // left Windows key
        ASSERT_TRUE(b_sends({MouseDown{100, 100, 0}, kShownFrame}));
        ASSERT_TRUE(eventually([&] { return keys_down() == held && buttons_down() == left; }))
            << "pressed through the channel";

        if (end == End::ReceiverLeaves) ASSERT_TRUE(on_b("end_remote_control"));
        else if (end == End::SenderUserEnds) ASSERT_TRUE(run("stop_remote_control"));
        else ASSERT_TRUE(run("stop_cast"));
        ASSERT_TRUE(eventually([&] { return keys_down().empty() && buttons_down().empty(); }))
            << "still held: keys " << ::testing::PrintToString(keys_down()) << ", buttons "
            << ::testing::PrintToString(buttons_down());
        ASSERT_TRUE(eventually([&] { return run("get_control_session").value().is_null(); }));
        ASSERT_TRUE(b_in("idle"));
    }
}

}  // namespace
}  // namespace mirabeam::testing

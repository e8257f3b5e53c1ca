// Full-size frames split over many datagrams, between our own sender and receiver on the
// in-memory LAN: plain receivers of the same cast never see them, and a lossy, reordering
// link costs a few frames at most.
#include "support/session_fixture.h"

#include <set>

#include "core/frames/jpeg_decoder.h"
#include "core/frames/jpeg_encoder.h"
#include "core/frames/jpeg_fitter.h"
#include "core/frames/media_datagram.h"
#include "core/frames/split_frame.h"
#include "core/frames/split_frame_assembler.h"
#include "core/sessions/discovery_wire.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

constexpr platform::MonitorGeometry kScreen{0, 0, 480, 270};

std::function<std::unique_ptr<platform::ScreenCapturer>()> busy_screen(bool moving) {
    return [moving] {
        auto screen = std::make_unique<FakeCapturer>();
        screen->monitors = {kScreen};
        screen->detailed = true;
        screen->moving = moving;
        return screen;
    };
}

DecodedPicture decoded(std::span<const std::uint8_t> jpeg) {
    JpegDecoder decoder;
    DecodedPicture picture;
    EXPECT_TRUE(decoder.decode(jpeg, picture));
    return picture;
}

class SplitFrames : public SessionTest {
protected:
    Peer ours{host}, plain{host};

    void SetUp() override {
        SessionTest::SetUp();
        // Room for every datagram of the test, as the receiver's own socket has.
        ASSERT_TRUE(ours.socket->set_receive_buffer(64 << 20));
        ASSERT_TRUE(plain.socket->set_receive_buffer(64 << 20));
        DeviceInfo split_receiver{"ours", "Ours", "127.0.0.1", ours.port, 1.0, true};
        DeviceInfo plain_receiver{"plain", "Plain", "127.0.0.1", plain.port, 1.0, false};
        state.devices.set({split_receiver, plain_receiver});
    }
};

// One cast to both kinds of receiver: the plain one gets exactly one-datagram frames, ours
// gets parts of at most 1 400 bytes that gather into the full-size picture, under the same
// frame numbers.
TEST_F(SplitFrames, EachReceiverGetsTheFormatItTakes) {
    ctx.make_capturer = busy_screen(true);
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"ours", "plain"}}}));
    pause(500ms);
    ASSERT_TRUE(run("stop_cast"));
    EXPECT_TRUE(logged("Full-size split frames to 127.0.0.1:" + std::to_string(ours.port)));

    std::vector<std::uint32_t> plain_numbers;
    std::vector<std::size_t> plain_sizes;
    for (const auto& datagram : plain.receive_all(1ms)) {
        auto frame = read_media_datagram(datagram);
        ASSERT_TRUE(frame);
        ASSERT_EQ(datagram.size(), kMediaHeaderSize + frame->payload.size());
        ASSERT_FALSE(read_part_header(datagram));
        plain_numbers.push_back(frame->frame_number);
        plain_sizes.push_back(frame->payload.size());
    }
    SplitFrameAssembler assembler;
    std::vector<std::uint32_t> split_numbers;
    for (const auto& datagram : ours.receive_all(1ms)) {
        ASSERT_LE(datagram.size(), kMaxPartDatagram);
        ASSERT_FALSE(read_media_datagram(datagram));
        if (auto frame = assembler.add(datagram, 1)) {
            split_numbers.push_back(frame->frame_number);
            const DecodedPicture picture = decoded(frame->payload);
            EXPECT_EQ(picture.width, static_cast<int>(kScreen.width));
            EXPECT_EQ(picture.height, static_cast<int>(kScreen.height));
            EXPECT_GT(frame->payload.size(), kMaxSendablePayload) << "at the configured quality, beyond one datagram";
        }
    }
    EXPECT_GE(plain_numbers.size(), 10u);
    EXPECT_EQ(split_numbers, plain_numbers);
    EXPECT_EQ(assembler.counters().frames_incomplete, 0u);
}

// A still screen: the same parts go out again twice a second under the next numbers.
TEST_F(SplitFrames, AStillScreenSendsKeepAlivesOnly) {
    ctx.make_capturer = busy_screen(false);
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {"ours"}}}));
    pause(2s);
    ASSERT_TRUE(run("stop_cast"));
    SplitFrameAssembler assembler;
    std::vector<std::vector<std::uint8_t>> jpegs;
    for (const auto& datagram : ours.receive_all(1ms)) {
        if (auto frame = assembler.add(datagram, 1)) {
            EXPECT_EQ(frame->frame_number, jpegs.size());
            jpegs.emplace_back(frame->payload.begin(), frame->payload.end());
        }
    }
    ASSERT_GE(jpegs.size(), 4u);
    EXPECT_LE(jpegs.size(), 6u);
    for (const auto& jpeg : jpegs) EXPECT_TRUE(jpeg == jpegs[0]);
    EXPECT_GE(run("get_cast_status").value()["frames_unchanged"].get<int>(), 50);
}

// A typed-in address gets split frames only when the user said it is one of ours.
TEST_F(SplitFrames, AManualTargetIsPlainUnlessTheSettingsSayOtherwise) {
    ctx.make_capturer = busy_screen(true);
    for (bool split : {false, true}) {
        state.current_config.with([&](AppConfig& config) { config.cast.manual_split_frames = split; });
        ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", ours.port}}));
        pause(200ms);
        ASSERT_TRUE(run("stop_cast"));
        const auto sent = ours.receive_all(1ms);
        ASSERT_FALSE(sent.empty());
        for (const auto& datagram : sent) {
            EXPECT_EQ(read_part_header(datagram).has_value(), split);
            EXPECT_EQ(read_media_datagram(datagram).has_value(), !split);
        }
    }
}

// Another host's receiver, found by discovery, behind a link that loses 1 % of what
// crosses it, reorders and delays: at least 9 frames in 10 are shown, each exactly one
// picture, and the receiver counts what it lost and rebuilt.
TEST_F(SessionTest, OurReceiverBehindALossyLinkShowsNineFramesInTen) {
    FakeNetwork::Host& room_b = add_neighbour("room-b", 0x0ACB0002u);  // 10.203.0.2
    AppHarness b(room_b);
    b.shell.keep_bytes = true;
    ASSERT_TRUE(dispatch(b.ctx, "start_receiver", Json::object()));
    ASSERT_TRUE(run("discover_devices"));
    ASSERT_TRUE(eventually([&] { return run("get_discovered_devices").value().size() == 1; }));
    ASSERT_TRUE(state.devices.get().at(0).takes_split_frames);

    lan.set_link(host, room_b, {.loss = 0.01, .reorder = true, .delay = 2ms});
    ctx.make_capturer = busy_screen(true);
    ASSERT_TRUE(run("start_cast", {{"deviceIds", {state.devices.get().at(0).id}}}));
    pause(4s);
    ASSERT_TRUE(run("stop_cast"));
    pause(100ms);
    const Json stats = dispatch(b.ctx, "get_receiver_stats", Json::object()).value();
    stop_sessions(b.ctx);

    const auto sent = run("get_cast_status").value()["frame_count"].get<std::uint64_t>();
    const auto shown = b.shell.bytes_emitted();
    EXPECT_GE(sent, 100u);
    EXPECT_GE(shown.size() * 10, sent * 9) << shown.size() << " of " << sent;
    // The moving screen marks each picture in its first pixel, so there are 256 pictures,
    // each with its own JPEG: every frame shown is one of them, byte for byte.
    std::set<std::vector<std::uint8_t>> pictures;
    FakeCapturer screen;
    screen.monitors = {kScreen};
    screen.detailed = screen.moving = true;
    JpegEncoder encoder;
    for (int mark = 0; mark < 256; ++mark) {
        auto jpeg = encoder.encode(screen.capture(kScreen).value(), jpeg_quality_for("1080p"));
        pictures.emplace(jpeg.value().begin(), jpeg.value().end());
    }
    for (const auto& jpeg : shown) ASSERT_TRUE(pictures.contains(jpeg)) << "a frame of " << jpeg.size() << " bytes";
    EXPECT_EQ(stats["frames_received"], shown.size());
    EXPECT_GT(stats["datagrams_lost"].get<int>(), 0);
    EXPECT_GT(stats["frames_rebuilt"].get<int>(), 0);
    EXPECT_EQ(to_compact(Json(stats.items().begin().key())), R"("frames_received")");
    EXPECT_GT(lan.dropped(host, room_b), 0u);
}

}  // namespace
}  // namespace mirabeam::testing

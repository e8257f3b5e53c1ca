// One pass of frame production, through a scripted desktop.
#include <gtest/gtest.h>

#include "core/frames/frame_producer.h"
#include "platform/fake/fake_capturer.h"

namespace mirabeam {
namespace {

using ProducedStatus = ProducedFrame::Status;

// The three failures are tried in the order in which a pass meets them: no monitor, geometry
// unreadable, capture failed.
TEST(FrameProducer, EachFailureOfThePass) {
    testing::FakeCapturer desktop;
    FrameProducer producer(desktop, 80);

    desktop.monitors.clear();
    EXPECT_EQ(producer.produce().status, ProducedStatus::NoMonitor);
    EXPECT_EQ(desktop.captures, 0);

    // A monitor has to be listed again, or the pass would still end at NoMonitor.
    desktop.monitors = {{0, 0, 64, 48}};
    desktop.geometry_error = "GetMonitorInfoW failed";
    ProducedFrame frame = producer.produce();
    EXPECT_EQ(frame.status, ProducedStatus::CaptureFailed);
    EXPECT_EQ(frame.error, "GetMonitorInfoW failed");

    // Must be cleared first, as the geometry is read before the capture and its error would hide
    // the next one.
    desktop.geometry_error.reset();
    desktop.capture_error = "Get RGBA data failed";
    frame = producer.produce();
    EXPECT_EQ(frame.status, ProducedStatus::CaptureFailed);
    EXPECT_EQ(frame.error, "Get RGBA data failed");
}

TEST(FrameProducer, CapturesTheFirstMonitorAfreshEveryPass) {
    testing::FakeCapturer desktop;
    // The first monitor has a negative origin and another size than the second, so a wrong choice
    // or a lost sign shows in the captured area.
    desktop.monitors = {{-64, -8, 64, 48}, {0, 0, 32, 32}};
    FrameProducer producer(desktop, 80);

    ProducedFrame frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedStatus::Encoded) << frame.error;
    EXPECT_EQ(desktop.captured_areas.back(), (platform::MonitorGeometry{-64, -8, 64, 48}));
    EXPECT_EQ(frame.fit.width, 64u);
    EXPECT_EQ(frame.fit.height, 48u);
    ASSERT_GE(frame.fit.jpeg.size(), 4u);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_EQ(frame.fit.jpeg[0], 0xFF);
    EXPECT_EQ(frame.fit.jpeg[1], 0xD8);

    // A changed display mode is seen on the next pass.
    desktop.monitors[0] = {0, 0, 40, 30};
    frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedStatus::Encoded);
    EXPECT_EQ(frame.fit.width, 40u);
    EXPECT_EQ(frame.fit.height, 30u);
}

// A pass whose picture is that of the last frame encoded encodes nothing; a changed colour,
// size or monitor is encoded again.
TEST(FrameProducer, AnUnchangedPictureIsNotEncodedAgain) {
    testing::FakeCapturer desktop;
    desktop.monitors = {{0, 0, 64, 48}, {64, 0, 64, 48}};
    FrameProducer producer(desktop, 80);
    struct Step {
        const char* what;
        void (*change)(testing::FakeCapturer&);
        ProducedStatus expected;
    };
    const Step steps[] = {
        {"first picture", [](testing::FakeCapturer&) {}, ProducedStatus::Encoded},
        {"nothing changed", [](testing::FakeCapturer&) {}, ProducedStatus::Unchanged},
        {"a colour", [](testing::FakeCapturer& d) { d.green = 1; }, ProducedStatus::Encoded},
        {"still that colour", [](testing::FakeCapturer&) {}, ProducedStatus::Unchanged},
        {"the display mode", [](testing::FakeCapturer& d) { d.monitors[0] = {0, 0, 32, 24}; }, ProducedStatus::Encoded},
        {"the monitor moved", [](testing::FakeCapturer& d) { d.monitors[0] = {8, 0, 32, 24}; }, ProducedStatus::Encoded},
        {"a capture failed", [](testing::FakeCapturer& d) { d.capture_error = "gone"; }, ProducedStatus::CaptureFailed},
        {"the same picture after it", [](testing::FakeCapturer& d) { d.capture_error.reset(); }, ProducedStatus::Unchanged},
    };
    for (const Step& step : steps) {
        step.change(desktop);
        const int captures = desktop.captures;
        ProducedFrame frame = producer.produce();
        EXPECT_EQ(frame.status, step.expected) << step.what;
        EXPECT_EQ(desktop.captures, captures + 1) << step.what << ": every pass captures";
        if (frame.status == ProducedStatus::Unchanged) {
            EXPECT_EQ(frame.monitor, desktop.monitors[0]) << step.what;
        }
    }
}

TEST(FrameProducer, TheChosenMonitorOrTheFirstWhileItIsMissing) {
    testing::FakeCapturer desktop;
    desktop.monitors = {{0, 0, 64, 48}, {64, 0, 32, 24}};
    FrameProducer producer(desktop, 80, 1);
    ProducedFrame frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedStatus::Encoded);
    EXPECT_EQ(frame.monitor_index, 1u);
    EXPECT_EQ(frame.monitor, desktop.monitors[1]);

    desktop.monitors.pop_back();
    frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedStatus::Encoded);
    EXPECT_EQ(frame.monitor_index, 0u);
    EXPECT_EQ(frame.monitor, desktop.monitors[0]);

    desktop.monitors.clear();
    EXPECT_EQ(producer.produce().status, ProducedStatus::NoMonitor);
}

// What "resolution", "quality" and "bitrate" mean for full-size frames.
TEST(FullSizeSettings, FromTheConfiguration) {
    const struct {
        const char* resolution;
        const char* quality;
        std::uint32_t bitrate, fps;
        FullSizeSettings expected;
    } cases[] = {
        {"1080p", "auto", 0, 30, {1920, 1080, 80, 0}},
        {"720p", "auto", 0, 30, {1280, 720, 60, 0}},
        {"4k", "auto", 0, 30, {3840, 2160, 90, 0}},
        {"8k", "auto", 0, 30, {1920, 1080, 80, 0}},
        {"4k", "low", 0, 30, {3840, 2160, 60, 0}},
        {"720p", "high", 0, 30, {1280, 720, 90, 0}},
        {"1080p", "medium", 0, 30, {1920, 1080, 75, 0}},
        // 8 000 kbit/s at 25 fps: 40 000 bytes a frame, the parity's share taken off.
        {"1080p", "auto", 8000, 25, {1920, 1080, 80, 37735}},
        {"1080p", "auto", 8000, 0, {1920, 1080, 80, 31446}},  // fps 0 counts as 30
    };
    for (const auto& c : cases) {
        const FullSizeSettings got = full_size_settings(c.resolution, c.quality, c.bitrate, c.fps);
        EXPECT_EQ(got.box_long, c.expected.box_long) << c.resolution;
        EXPECT_EQ(got.box_short, c.expected.box_short) << c.resolution;
        EXPECT_EQ(got.quality, c.expected.quality) << c.resolution << " " << c.quality;
        EXPECT_EQ(got.max_bytes, c.expected.max_bytes) << c.bitrate;
    }
}

// Full-size frames fit the box in the screen's own orientation, never grow, and stay
// within a bitrate's share of a frame, lowering quality before size.
TEST(FrameProducer, FullSizeFramesFitTheBoxAndTheBitrate) {
    const struct {
        const char* what;
        platform::MonitorGeometry monitor;
        FullSizeSettings settings;
        std::uint32_t width, height;
    } cases[] = {
        {"smaller than the box", {0, 0, 640, 360}, {1920, 1080, 80, 0}, 640, 360},
        {"landscape, scaled down", {0, 0, 640, 360}, {320, 180, 80, 0}, 320, 180},
        {"portrait keeps its side", {0, 0, 360, 640}, {320, 180, 80, 0}, 180, 320},
        {"a wide screen within the box", {0, 0, 800, 200}, {400, 300, 80, 0}, 400, 100},
    };
    for (const auto& c : cases) {
        testing::FakeCapturer desktop;
        desktop.monitors = {c.monitor};
        desktop.detailed = true;
        FrameProducer producer(desktop, 80, 0, c.settings);
        ProducedFrame frame = producer.produce({.one_datagram = true, .full_size = true});
        ASSERT_EQ(frame.status, ProducedStatus::Encoded) << c.what << ": " << frame.error;
        EXPECT_EQ(frame.full.width, c.width) << c.what;
        EXPECT_EQ(frame.full.height, c.height) << c.what;
        EXPECT_EQ(frame.full.quality, 80) << c.what;
        EXPECT_LE(frame.fit.jpeg.size(), kMaxSendablePayload) << c.what;
    }

    testing::FakeCapturer desktop;
    desktop.monitors = {{0, 0, 640, 360}};
    desktop.detailed = true;
    FrameProducer unlimited(desktop, 80, 0, {1920, 1080, 80, 0});
    const std::size_t full = unlimited.produce({.one_datagram = false, .full_size = true}).full.jpeg.size();
    FrameProducer capped(desktop, 80, 0, {1920, 1080, 80, full * 3 / 4});
    ProducedFrame frame = capped.produce({.one_datagram = false, .full_size = true});
    ASSERT_EQ(frame.status, ProducedStatus::Encoded);
    EXPECT_LE(frame.full.jpeg.size(), full * 3 / 4);
    EXPECT_LT(frame.full.quality, 80) << "quality first";
    EXPECT_EQ(frame.full.width, 640u);
    EXPECT_EQ(frame.fit.jpeg.size(), 0u) << "no one-datagram frame was asked for";
}

}  // namespace
}  // namespace mirabeam

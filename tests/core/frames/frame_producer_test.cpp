// One pass of frame production, through a scripted desktop.
#include <gtest/gtest.h>

#include "core/frames/frame_producer.h"
#include "platform/fake/fake_capturer.h"

namespace mirabeam {
namespace {

using ProducedStatus = ProducedFrame::Status;

TEST(FrameProducer, EachFailureOfThePass) {
    testing::FakeCapturer desktop;
    FrameProducer producer(desktop, 80);

    desktop.monitors.clear();
    EXPECT_EQ(producer.produce().status, ProducedStatus::NoMonitor);
    EXPECT_EQ(desktop.captures, 0);

    desktop.monitors = {{0, 0, 64, 48}};
    desktop.geometry_error = "GetMonitorInfoW failed";
    ProducedFrame frame = producer.produce();
    EXPECT_EQ(frame.status, ProducedStatus::CaptureFailed);
    EXPECT_EQ(frame.error, "GetMonitorInfoW failed");

    desktop.geometry_error.reset();
    desktop.capture_error = "Get RGBA data failed";
    frame = producer.produce();
    EXPECT_EQ(frame.status, ProducedStatus::CaptureFailed);
    EXPECT_EQ(frame.error, "Get RGBA data failed");
}

TEST(FrameProducer, CapturesTheFirstMonitorAfreshEveryPass) {
    testing::FakeCapturer desktop;
    desktop.monitors = {{-64, -8, 64, 48}, {0, 0, 32, 32}};
    FrameProducer producer(desktop, 80);

    ProducedFrame frame = producer.produce();
    ASSERT_EQ(frame.status, ProducedStatus::Encoded) << frame.error;
    EXPECT_EQ(desktop.captured_areas.back(), (platform::MonitorGeometry{-64, -8, 64, 48}));
    EXPECT_EQ(frame.fit.width, 64u);
    EXPECT_EQ(frame.fit.height, 48u);
    ASSERT_GE(frame.fit.jpeg.size(), 4u);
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

}  // namespace
}  // namespace mirabeam

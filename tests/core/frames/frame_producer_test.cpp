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

}  // namespace
}  // namespace mirabeam

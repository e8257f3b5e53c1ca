// From a point of a frame the receiver showed to the sender's desktop.
//
// The fitter may have scaled the monitor's picture to fit a datagram, and the monitor need
// not start at the desktop's origin; the receiver names the frame size it showed, so the
// point is scaled by monitor size / frame size and moved to the monitor's corner.
#pragma once

#include <optional>

#include "core/control/channel_messages.h"
#include "platform/capture.h"

namespace mirabeam {

struct DesktopPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DesktopPoint&) const = default;
};

// The desktop point under frame point (x, y). Points beyond the frame's edges are kept on
// the monitor's edge pixels, so a remote pointer never leaves the monitor that is shown.
// None when the frame or the monitor has no size or a coordinate is not a number.
std::optional<DesktopPoint> frame_to_desktop(double x, double y, FrameSize frame,
                                             const platform::MonitorGeometry& monitor);

}  // namespace mirabeam

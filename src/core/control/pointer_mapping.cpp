/*
 * Scales each axis on its own, clamps it to the monitor and then adds the monitor's corner.
 */
#include "core/control/pointer_mapping.h"

#include <algorithm>
#include <cmath>

namespace mirabeam {

std::optional<DesktopPoint> frame_to_desktop(double x, double y, FrameSize frame,
                                             const platform::MonitorGeometry& monitor) {
    // A zero frame would divide by zero; a zero monitor would give clamp an upper bound of -1,
    // below its lower one.
    if (frame.width == 0 || frame.height == 0 || monitor.width == 0 || monitor.height == 0) return std::nullopt;
    // clamp would let NaN through.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    auto map = [](double value, std::uint32_t frame_size, std::uint32_t monitor_size, std::int32_t origin) {
        // x 960 of a 1280 wide frame on a 1920 wide monitor starting at -1920 scales to 1440 and
        // lands at -480.
        double scaled = value * static_cast<double>(monitor_size) / static_cast<double>(frame_size);
        // The last pixel's column is size - 1; anything further lies off the monitor.
        scaled = std::clamp(scaled, 0.0, static_cast<double>(monitor_size) - 1.0);
        return static_cast<double>(origin) + scaled;
    };
    return DesktopPoint{map(x, frame.width, monitor.width, monitor.x), map(y, frame.height, monitor.height, monitor.y)};
}

}  // namespace mirabeam

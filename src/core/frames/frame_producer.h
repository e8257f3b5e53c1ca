// One pass of frame production: enumerate the monitors, capture the one that is cast, fit
// it into one JPEG of at most one datagram, unless the picture is the one of the last frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/frames/jpeg_fitter.h"
#include "platform/capture.h"

namespace mirabeam {

struct ProducedFrame {
    enum class Status { Encoded, Unchanged, NoMonitor, CaptureFailed, EncodingFailed, TooLarge };
    Status status = Status::NoMonitor;
    std::string error;  // the facility's text for the failures
    FitResult fit;      // for Encoded: the JPEG and how it was made
    platform::MonitorGeometry monitor;  // for Encoded and Unchanged: the desktop rectangle shown
    // The monitor captured: the one asked for, or the first when that one is gone.
    std::size_t monitor_index = 0;
};

// The monitor cast unless the user chose another: the first of the platform's enumeration.
inline constexpr std::size_t kCastMonitorIndex = 0;

class FrameProducer {
public:
    FrameProducer(platform::ScreenCapturer& capturer, int quality, std::size_t monitor = kCastMonitorIndex)
        : capturer_(capturer), fitter_(quality), monitor_(monitor) {}

    // Encoded, or Unchanged when the monitor, its size and every colour byte are those of
    // the last frame encoded: nothing is encoded then. The JPEG of an Encoded result stays
    // valid until the next call.
    ProducedFrame produce();

private:
    struct Picture {
        platform::MonitorGeometry monitor;
        std::uint64_t hash = 0;
        bool operator==(const Picture&) const = default;
    };

    platform::ScreenCapturer& capturer_;
    JpegFitter fitter_;
    std::size_t monitor_;
    std::optional<Picture> last_encoded_;
};

}  // namespace mirabeam

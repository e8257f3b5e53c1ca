// One pass of frame production: enumerate the monitors, capture monitor 0, fit it into
// one JPEG of at most one datagram.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/frames/jpeg_fitter.h"
#include "platform/capture.h"

namespace mirabeam {

struct ProducedFrame {
    enum class Status { Encoded, NoMonitor, CaptureFailed, EncodingFailed, TooLarge };
    Status status = Status::NoMonitor;
    std::string error;  // the facility's text for the failures
    FitResult fit;      // for Encoded: the JPEG and how it was made
    platform::MonitorGeometry monitor;  // for Encoded: the desktop rectangle the frame shows
};

// Index of the monitor that is cast: the first of the platform's enumeration.
inline constexpr std::size_t kCastMonitorIndex = 0;

class FrameProducer {
public:
    FrameProducer(platform::ScreenCapturer& capturer, int quality) : capturer_(capturer), fitter_(quality) {}

    // The JPEG of an Encoded result stays valid until the next call.
    ProducedFrame produce();

private:
    platform::ScreenCapturer& capturer_;
    JpegFitter fitter_;
};

}  // namespace mirabeam

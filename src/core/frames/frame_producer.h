// One pass of frame production: enumerate the monitors, capture the one that is cast, and
// encode it for the targets of the cast: one JPEG of at most one datagram for plain
// receivers, and a full-size JPEG (up to the configured resolution) for receivers that take
// split frames. An unchanged picture is not encoded again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/frames/image_scale.h"
#include "core/frames/jpeg_fitter.h"
#include "platform/capture.h"

namespace mirabeam {

// How full-size frames are made: the picture scaled down (never up) to fit the box of the
// configured resolution, in the screen's own orientation, then encoded at the configured
// quality, lowered (and then the size) only as far as the bitrate's share of a frame asks.
struct FullSizeSettings {
    std::uint32_t box_long = 1920;
    std::uint32_t box_short = 1080;
    int quality = 80;
    std::size_t max_bytes = 0;  // 0: no limit beyond the format's
};

// From the configuration: "resolution" ("720p", "1080p", "4k"; anything else is 1080p),
// "quality" ("high", "medium", "low"; "auto" and anything else take the resolution's own
// quality), "bitrate" (kilobits per second for the whole cast, 0 for no limit) at "fps".
FullSizeSettings full_size_settings(std::string_view resolution, std::string_view quality, std::uint32_t bitrate,
                                    std::uint32_t fps);

struct ProducedFrame {
    enum class Status { Encoded, Unchanged, NoMonitor, CaptureFailed, EncodingFailed, TooLarge };
    // For several encodings, the first that did not succeed gives the status; each
    // encoding's own result says whether it holds a JPEG.
    Status status = Status::NoMonitor;
    std::string error;  // the facility's text for the failures
    // For CaptureFailed: what stands behind it; all but Other last until it changes.
    platform::ScreenCapturer::Trouble trouble = platform::ScreenCapturer::Trouble::Other;
    FitResult fit;      // the one-datagram JPEG and how it was made, when asked for
    FitResult full;     // the full-size JPEG, when asked for
    platform::MonitorGeometry monitor;  // for Encoded and Unchanged: the desktop rectangle shown
    // The monitor captured: the one asked for, or the first when that one is gone.
    std::size_t monitor_index = 0;
};

// The monitor cast unless the user chose another: the first of the platform's enumeration.
inline constexpr std::size_t kCastMonitorIndex = 0;

// The encodings a pass makes.
struct Encodings {
    bool one_datagram = true;
    bool full_size = false;
};

class FrameProducer {
public:
    FrameProducer(platform::ScreenCapturer& capturer, int quality, std::size_t monitor = kCastMonitorIndex,
                  const FullSizeSettings& full = {});

    // Encoded, or Unchanged when the monitor, its size and every colour byte are those of
    // the last frame encoded (with the same encodings): nothing is encoded then. The JPEGs
    // of an Encoded result stay valid until the next call.
    ProducedFrame produce(Encodings encodings = {});

private:
    struct Picture {
        platform::MonitorGeometry monitor;
        std::uint64_t hash = 0;
        bool one_datagram = false;
        bool full_size = false;
        bool operator==(const Picture&) const = default;
    };
    FitResult encode_full_size(const platform::FrameView& picture);

    platform::ScreenCapturer& capturer_;
    JpegFitter fitter_;
    std::size_t monitor_;
    FullSizeSettings full_settings_;
    ImageScaler box_scaler_;
    JpegFitter full_fitter_;
    std::optional<Picture> last_encoded_;
};

}  // namespace mirabeam

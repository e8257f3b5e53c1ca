#include "core/frames/frame_producer.h"

#include <algorithm>

#include "core/frames/picture_hash.h"
#include "core/frames/split_frame.h"

namespace mirabeam {
namespace {

// The parity a split frame adds, at most, as a share of the JPEG: the bitrate covers both.
constexpr double kParityAllowance = 1.06;

ProducedFrame::Status status_of(const FitResult& fit) {
    switch (fit.status) {
        case FitResult::Status::Fitted: return ProducedFrame::Status::Encoded;
        case FitResult::Status::EncodeFailed: return ProducedFrame::Status::EncodingFailed;
        case FitResult::Status::TooLarge: return ProducedFrame::Status::TooLarge;
    }
    return ProducedFrame::Status::EncodingFailed;
}

}  // namespace

FullSizeSettings full_size_settings(std::string_view resolution, std::string_view quality, std::uint32_t bitrate,
                                    std::uint32_t fps) {
    FullSizeSettings settings;
    if (resolution == "720p") settings.box_long = 1280, settings.box_short = 720;
    else if (resolution == "4k") settings.box_long = 3840, settings.box_short = 2160;
    if (quality == "high") settings.quality = 90;
    else if (quality == "medium") settings.quality = 75;
    else if (quality == "low") settings.quality = 60;
    else settings.quality = jpeg_quality_for(resolution);
    if (bitrate > 0) {
        const double bytes_per_second = bitrate * 1000.0 / 8.0;
        settings.max_bytes =
            static_cast<std::size_t>(bytes_per_second / (fps == 0 ? 30 : fps) / kParityAllowance);
    }
    return settings;
}

FrameProducer::FrameProducer(platform::ScreenCapturer& capturer, int quality, std::size_t monitor,
                             const FullSizeSettings& full)
    : capturer_(capturer),
      fitter_(quality),
      monitor_(monitor),
      full_settings_(full),
      full_fitter_(full.quality, full.max_bytes > 0 ? std::min(full.max_bytes, kMaxSplitFrameBytes) : kMaxSplitFrameBytes) {}

FitResult FrameProducer::encode_full_size(const platform::FrameView& picture) {
    const bool landscape = picture.width >= picture.height;
    const double box_w = landscape ? full_settings_.box_long : full_settings_.box_short;
    const double box_h = landscape ? full_settings_.box_short : full_settings_.box_long;
    const double factor = std::min({1.0, box_w / picture.width, box_h / picture.height});
    const platform::FrameView boxed =
        factor < 1.0 ? box_scaler_.scale(picture, scaled_length(picture.width, factor), scaled_length(picture.height, factor))
                     : picture;
    return full_fitter_.fit(boxed);
}

ProducedFrame FrameProducer::produce(Encodings encodings) {
    ProducedFrame out;
    auto monitors = capturer_.enumerate_monitors();
    if (monitors.empty()) {
        out.status = ProducedFrame::Status::NoMonitor;
        return out;
    }
    out.monitor_index = monitor_ < monitors.size() ? monitor_ : kCastMonitorIndex;

    auto geometry = capturer_.monitor_geometry(monitors[out.monitor_index]);
    if (!geometry) {
        out.status = ProducedFrame::Status::CaptureFailed;
        out.error = geometry.error();
        out.trouble = capturer_.trouble();
        return out;
    }
    // Where the system reports changes, an unchanged screen is not even captured.
    if (last_encoded_ &&
        *last_encoded_ == Picture{geometry.value(), last_encoded_->hash, encodings.one_datagram, encodings.full_size} &&
        capturer_.unchanged_since_last_capture(geometry.value())) {
        out.monitor = geometry.value();
        out.status = ProducedFrame::Status::Unchanged;
        return out;
    }
    auto picture = capturer_.capture(geometry.value());
    if (!picture) {
        out.status = ProducedFrame::Status::CaptureFailed;
        out.error = picture.error();
        out.trouble = capturer_.trouble();
        return out;
    }

    out.monitor = geometry.value();
    const Picture seen{out.monitor, picture_hash(picture.value()), encodings.one_datagram, encodings.full_size};
    if (last_encoded_ == seen) {
        out.status = ProducedFrame::Status::Unchanged;
        return out;
    }
    out.status = ProducedFrame::Status::Encoded;
    const auto note = [&](const FitResult& fit) {
        if (out.status == ProducedFrame::Status::Encoded && fit.status != FitResult::Status::Fitted) {
            out.status = status_of(fit);
            out.error = fit.error;
        }
    };
    if (encodings.one_datagram) note(out.fit = fitter_.fit(picture.value()));
    if (encodings.full_size) note(out.full = encode_full_size(picture.value()));
    // A picture that did not become every frame asked for is tried again next time.
    if (out.status == ProducedFrame::Status::Encoded) last_encoded_ = seen;
    else last_encoded_.reset();
    return out;
}

}  // namespace mirabeam

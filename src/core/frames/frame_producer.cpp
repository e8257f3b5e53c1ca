#include "core/frames/frame_producer.h"

#include "core/frames/picture_hash.h"

namespace mirabeam {

ProducedFrame FrameProducer::produce() {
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
        return out;
    }
    // Where the system reports changes, an unchanged screen is not even captured.
    if (last_encoded_ && last_encoded_->monitor == geometry.value() &&
        capturer_.unchanged_since_last_capture(geometry.value())) {
        out.monitor = geometry.value();
        out.status = ProducedFrame::Status::Unchanged;
        return out;
    }
    auto picture = capturer_.capture(geometry.value());
    if (!picture) {
        out.status = ProducedFrame::Status::CaptureFailed;
        out.error = picture.error();
        return out;
    }

    out.monitor = geometry.value();
    const Picture seen{out.monitor, picture_hash(picture.value())};
    if (last_encoded_ == seen) {
        out.status = ProducedFrame::Status::Unchanged;
        return out;
    }
    out.fit = fitter_.fit(picture.value());
    switch (out.fit.status) {
        case FitResult::Status::Fitted: out.status = ProducedFrame::Status::Encoded; break;
        case FitResult::Status::EncodeFailed: out.status = ProducedFrame::Status::EncodingFailed; break;
        case FitResult::Status::TooLarge: out.status = ProducedFrame::Status::TooLarge; break;
    }
    out.error = out.fit.error;
    // A picture that did not become a frame is tried again next time.
    if (out.status == ProducedFrame::Status::Encoded) last_encoded_ = seen;
    else last_encoded_.reset();
    return out;
}

}  // namespace mirabeam

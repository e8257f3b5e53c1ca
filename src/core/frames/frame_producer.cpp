/*
 * Runs the capture stages in order and returns at the first that fails, so the status tells which
 * stage stopped the pass. The capturer is held by reference and must outlive the producer.
 */
#include "core/frames/frame_producer.h"

namespace mirabeam {

ProducedFrame FrameProducer::produce() {
    ProducedFrame out;
    auto monitors = capturer_.enumerate_monitors();
    // Guards the index used below; with index 0 it catches exactly the empty list.
    if (monitors.size() <= kCastMonitorIndex) {
        out.status = ProducedFrame::Status::NoMonitor;
        return out;
    }

    auto geometry = capturer_.monitor_geometry(monitors[kCastMonitorIndex]);
    if (!geometry) {
        out.status = ProducedFrame::Status::CaptureFailed;
        out.error = geometry.error();
        return out;
    }
    auto picture = capturer_.capture(geometry.value());
    if (!picture) {
        out.status = ProducedFrame::Status::CaptureFailed;
        out.error = picture.error();
        return out;
    }

    // Reached only with a captured picture, so monitor is also set when the fitting fails.
    out.monitor = geometry.value();
    out.fit = fitter_.fit(picture.value());
    switch (out.fit.status) {
        case FitResult::Status::Fitted: out.status = ProducedFrame::Status::Encoded; break;
        case FitResult::Status::EncodeFailed: out.status = ProducedFrame::Status::EncodingFailed; break;
        case FitResult::Status::TooLarge: out.status = ProducedFrame::Status::TooLarge; break;
    }
    out.error = out.fit.error;
    return out;
}

}  // namespace mirabeam

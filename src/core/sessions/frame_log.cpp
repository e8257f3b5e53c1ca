/*
 * Groups frames into one-second windows, each opened by its first frame rather than by the clock's
 * own seconds; eight frames in one window give five lines and later one telling of 3 more.
 */
#include "core/sessions/frame_log.h"

#include "core/log/log.h"

namespace mirabeam {

void FrameLog::frame(std::uint32_t number, std::size_t length, Clock::time_point now) {
    // Closes an elapsed window first, so this frame counts in the new one.
    tick(now);
    if (!open_) {
        open_ = true;
        second_start_ = now;
    }
    if (lines_ < kLinesPerSecond) {
        ++lines_;
        log::info(log::target::cast, "Received frame #{}: {} bytes", number, length);
    } else {
        ++more_;
    }
}

void FrameLog::tick(Clock::time_point now) {
    if (open_ && now - second_start_ >= std::chrono::seconds(1)) {
        flush();
        open_ = false;
        lines_ = 0;
    }
}

void FrameLog::flush() {
    if (more_ > 0) log::info(log::target::cast, "{} more frames received in the last second", more_);
    more_ = 0;
}

}  // namespace mirabeam

/*
 * Counts frames per source in two buckets, the running second and the one before, and lets a
 * challenger replace the watched source only by the sum of both.
 */
#include "core/sessions/watched_sender.h"

namespace mirabeam {

bool WatchedSender::on_frame(std::uint32_t source, Clock::time_point now) {
    constexpr auto kSecond = std::chrono::seconds(1);
    if (now - second_start_ >= kSecond) {
        // After a gap of two seconds or more the running bucket is too old to serve as the
        // previous second, so both end up empty.
        if (now - second_start_ >= 2 * kSecond) last_second_.clear();
        else last_second_ = std::move(this_second_);
        this_second_.clear();
        second_start_ = now;
    }
    if (auto it = this_second_.find(source); it != this_second_.end()) ++it->second;
    else if (this_second_.size() < kMaxSources) this_second_.emplace(source, 1);

    if (watched_ == source) {
        watched_last_frame_ = now;
        return false;
    }
    const int frames = frames_from(source);
    if (frames < kMinFrames) return false;
    const bool quiet = !watched_ || now - watched_last_frame_ >= kQuiet;
    // If the watched source has 10 frames, a challenger needs 21.
    if (!quiet && frames <= 2 * frames_from(*watched_)) return false;
    watched_ = source;
    watched_last_frame_ = now;
    return true;
}

int WatchedSender::frames_from(std::uint32_t source) const {
    int frames = 0;
    if (auto it = this_second_.find(source); it != this_second_.end()) frames += it->second;
    if (auto it = last_second_.find(source); it != last_second_.end()) frames += it->second;
    return frames;
}

}  // namespace mirabeam

// Which sender a receiver is watching: the one a control request goes to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace mirabeam {

// The source address of most frames over the last two seconds. Any host may send a media
// datagram, so a source other than the watched one takes over only when it has sent at
// least kMinFrames frames in that time and more than twice as many as the watched one: a
// stray or injected datagram, or a few, never moves it, while a real change of caster does
// within about two seconds (the old one's count runs out).
class WatchedSender {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMinFrames = 4;
    // Sources counted per second; a flood from many addresses leaves the rest uncounted.
    static constexpr std::size_t kMaxSources = 64;

    // Counts one frame; true when the watched sender changed with it.
    bool on_frame(std::uint32_t source, Clock::time_point now);
    std::optional<std::uint32_t> current() const { return watched_; }

private:
    int frames_from(std::uint32_t source) const;

    // Frames per source in the running second and in the one before it.
    std::unordered_map<std::uint32_t, int> this_second_;
    std::unordered_map<std::uint32_t, int> last_second_;
    Clock::time_point second_start_{};
    std::optional<std::uint32_t> watched_;
};

}  // namespace mirabeam

// Which sender a receiver is watching: the one a control request goes to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace mirabeam {

// The source address of most frames over the last two seconds. Any host may send a media
// datagram, so a source other than the watched one takes over only when it has sent at
// least kMinFrames frames in that time, and either more than twice as many as the watched
// one or the watched one has sent nothing for kQuiet: a stray or injected datagram, or a
// few, never moves it while its sender casts, and a new caster takes over about a second
// after the old one stopped.
class WatchedSender {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMinFrames = 3;
    static constexpr auto kQuiet = std::chrono::seconds(1);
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
    Clock::time_point watched_last_frame_{};
};

}  // namespace mirabeam

// The receiver's log line per frame, bounded: a flood of datagrams must not fill the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace mirabeam {

// Writes "Received frame #{F}: {L} bytes" for the first kLinesPerSecond frames of each
// second; the frames beyond are counted and told in one line when the second is over:
// "{N} more frames received in the last second".
class FrameLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLinesPerSecond = 5;

    void frame(std::uint32_t number, std::size_t length, Clock::time_point now);
    // Ends a second that is over, with its summary line; called on every pass of the
    // receiver loop, so the line comes also when the frames have stopped.
    void tick(Clock::time_point now);
    // Tells the frames not yet told (at the receiver's stop).
    void flush();

private:
    bool open_ = false;
    Clock::time_point second_start_{};
    int lines_ = 0;
    std::uint64_t more_ = 0;
};

}  // namespace mirabeam

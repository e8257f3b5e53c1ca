// The sender's side of a cast: start_cast, start_cast_manual, stop_cast, get_cast_status,
// and the sender thread that captures, fits and sends every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/sessions/session_thread.h"
#include "platform/capture.h"

namespace mirabeam {

struct CastTarget {
    std::string address;  // as the user or the registry gave it
    std::uint16_t port = 0;
    bool split_frames = false;  // it takes full-size frames split over many datagrams
};

// The cast: its record (cast_active, cast_mode, cast_target, cast_monitor, frame_count)
// behind one lock, and the sender thread, whose presence is cast_active. Mode and target
// keep their values after a stop until the next start writes them.
class CastSession {
public:
    // To the registered receivers with these ids.
    CommandResult start(AppContext& ctx, const std::vector<std::string>& device_ids);
    // To an address the user typed.
    CommandResult start_manual(AppContext& ctx, const std::string& address, std::uint16_t port);
    // Null, also when no cast runs.
    CommandResult stop(AppContext& ctx);
    CommandResult status(AppContext& ctx) const;

    // The desktop rectangle the running cast shows, as of its latest frame; the control
    // channel maps remote pointer positions onto it. None until a cast's first frame.
    std::optional<platform::MonitorGeometry> cast_monitor() const;

    // The sender thread's reports: the rectangle its frames show from now on (it reports
    // only a change), one frame sent (a keep-alive of an unchanged picture included), a
    // pass whose picture had not changed, a picture too large for a datagram.
    void monitor_shown(const platform::MonitorGeometry& monitor);
    void frame_sent();
    void frame_unchanged() { frames_unchanged_.fetch_add(1, std::memory_order_relaxed); }
    void frame_too_large() { frames_too_large_.fetch_add(1, std::memory_order_relaxed); }
    // A pass that could not capture the screen; the next frame sent clears it.
    void capture_failed(platform::ScreenCapturer::Trouble trouble, const std::string& error);

private:
    // Marks the cast as running and starts the sender thread; the caller holds lock_.
    Status begin(AppContext& ctx, DeviceInfo target, std::string mode, std::vector<CastTarget> targets);

    mutable RecordLock lock_;
    SessionThread sender_;  // under lock_; a cast is active while its thread is here
    std::string cast_mode_;
    std::optional<DeviceInfo> cast_target_;
    std::optional<platform::MonitorGeometry> cast_monitor_;
    // Counts of the latest cast: reset under lock_, counted by the sender thread without it.
    std::atomic<std::uint64_t> frame_count_{0};
    std::atomic<std::uint64_t> frames_unchanged_{0};
    std::atomic<std::uint64_t> frames_too_large_{0};
    // Why the latest passes captured nothing, under lock_; none once a frame went out.
    struct CaptureProblem {
        std::string kind;
        std::string error;
    };
    std::optional<CaptureProblem> capture_problem_;
    std::atomic<bool> capture_problem_known_{false};  // spares frame_sent the lock
};

// ["192.168.1.20:20000", "192.168.1.21:20000"]
std::string describe_targets(const std::vector<CastTarget>& targets);

// Time between the starts of two passes; an fps of 0 counts as 30.
std::chrono::nanoseconds frame_interval(std::uint32_t fps);

void add_cast_commands(CommandTable& table);

// get_monitors: [{"index", "x", "y", "width", "height"}, …] in enumeration order.
void add_monitor_commands(CommandTable& table);

}  // namespace mirabeam

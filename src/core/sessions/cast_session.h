// The sender's side of a cast: start_cast, start_cast_manual, stop_cast, get_cast_status,
// and the sender thread that captures, fits and sends every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

struct CastTarget {
    std::string address;  // as the user or the registry gave it
    std::uint16_t port = 0;
};

// The cast's record fields (cast_active, cast_mode, cast_target, frame_count) are in
// AppState under cast_lock; the session owns the sender thread.
class CastSession {
public:
    // To the registered receivers with these ids.
    CommandResult start(AppContext& ctx, const std::vector<std::string>& device_ids);
    // To an address the user typed.
    CommandResult start_manual(AppContext& ctx, const std::string& address, std::uint16_t port);
    // Null, also when no cast runs.
    CommandResult stop(AppContext& ctx);
    CommandResult status(AppContext& ctx) const;

private:
    // Marks the cast as running and starts the sender thread; the caller holds cast_lock.
    Status begin(AppContext& ctx, DeviceInfo target, std::string mode, std::vector<CastTarget> targets);

    SessionThread sender_;
};

// ["192.168.1.20:20000", "192.168.1.21:20000"]
std::string describe_targets(const std::vector<CastTarget>& targets);

// Time between the starts of two passes; an fps of 0 counts as 30.
std::chrono::nanoseconds frame_interval(std::uint32_t fps);

void add_cast_commands(CommandTable& table);

}  // namespace mirabeam

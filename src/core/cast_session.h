// The sender's side of a cast: start_cast, start_cast_manual, stop_cast,
// get_cast_status, and the sender thread that captures, fits and sends every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/commands.h"

namespace mirabeam {

struct CastTarget {
    std::string address;  // as the user or the registry gave it
    std::uint16_t port = 0;
};

// ["192.168.1.20:20000", "192.168.1.21:20000"]
std::string describe_targets(const std::vector<CastTarget>& targets);

// Time between the starts of two passes; an fps of 0 counts as 30.
std::chrono::nanoseconds frame_interval(std::uint32_t fps);

void add_cast_commands(CommandTable& table);

}  // namespace mirabeam

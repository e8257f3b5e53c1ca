// The receiver: answers discovery on port 19999 and hands every frame that arrives on
// port 20000 to the views as "receiver-frame".
#pragma once

#include <span>
#include <string>

#include "core/commands.h"

namespace mirabeam {

// The payload of "receiver-frame": the bytes as a JSON array of decimal numbers,
// "[255,216,255,224]", written in one pass.
void frame_payload_json(std::span<const std::uint8_t> bytes, std::string& out);

void add_receiver_commands(CommandTable& table);

}  // namespace mirabeam

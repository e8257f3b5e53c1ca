// Keys of the PC set-1 scan codes that remote control sends, as Linux evdev key codes:
// the key code set of the X servers that use evdev or libinput (evdev code + 8) and of
// Wayland compositors (the code itself).
#pragma once

#include <cstdint>
#include <string>

#include "platform/input.h"

namespace mirabeam::platform {

// The record's scan code with its 0xE0 prefix in the high byte when the record says the
// key is an extended one.
std::uint16_t prefixed_scan_code(const KeyRecord& record);

// The evdev code of a set-1 make code; 0 when there is none. Extended keys are given
// with their 0xE0 prefix in the high byte.
int evdev_code(std::uint16_t scan);

// "0x1E", "0xE048": a scan code as the log names it.
std::string scan_code_text(std::uint16_t scan);

}  // namespace mirabeam::platform

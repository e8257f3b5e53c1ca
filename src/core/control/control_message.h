// The remote-control message: a request for control, the answers to it, and the pointer
// and key actions replayed on the controlled desktop.
//
// JSON form: an object whose "type" names the variant ("mouse_down"), the other keys being
// its fields in any order; keys a variant does not list are ignored. An array whose first
// element is the tag and whose further elements are the fields in declaration order
// (["mouse_down", 10, 20, 0]) is read as well.
//
// Note: Xlib defines KeyPress and KeyRelease as macros, so this header cannot share a
// translation unit with the X11 headers.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json.h"
#include "base/result.h"

namespace mirabeam {

// Session ids come from pages and peers and are echoed back in events and log lines; a
// longer one is refused wherever it arrives.
inline constexpr std::size_t kMaxSessionIdBytes = 128;

struct ControlRequest {
    std::string session_id;
    bool operator==(const ControlRequest&) const = default;
};

struct ControlGrant {
    std::string session_id;
    bool operator==(const ControlGrant&) const = default;
};

struct ControlDeny {
    std::string session_id;
    bool operator==(const ControlDeny&) const = default;
};

// Pointer positions are pixels of the frame's grid (column, row from the top left).
struct MouseMove {
    double x = 0;
    double y = 0;
    bool operator==(const MouseMove&) const = default;
};

// button 0 is the primary (left) button, 1 the secondary (right) one; other values are
// valid and press nothing.
struct MouseDown {
    double x = 0;
    double y = 0;
    std::uint8_t button = 0;
    bool operator==(const MouseDown&) const = default;
};

struct MouseUp {
    double x = 0;
    double y = 0;
    std::uint8_t button = 0;
    bool operator==(const MouseUp&) const = default;
};

// key_code is a Windows virtual-key code, carried along; scan_code picks the key.
struct KeyPress {
    std::uint16_t key_code = 0;
    std::uint16_t scan_code = 0;
    bool operator==(const KeyPress&) const = default;
};

struct KeyRelease {
    std::uint16_t key_code = 0;
    std::uint16_t scan_code = 0;
    bool operator==(const KeyRelease&) const = default;
};

using ControlMessage =
    std::variant<ControlRequest, ControlGrant, ControlDeny, MouseMove, MouseDown, MouseUp, KeyPress, KeyRelease>;

// Reads a message from its object or array form. A message that breaks any rule is
// rejected as a whole, with the reader's reason.
Result<ControlMessage> parse_control_message(const Json& value);

}  // namespace mirabeam

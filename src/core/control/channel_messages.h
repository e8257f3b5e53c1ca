// The messages of the control channel: one JSON object per encrypted frame.
//
//   receiver → sender   {"type":"control_request","session_id":S,"name":N}
//                       pointer and key actions, below, once control is granted
//   sender → receiver   {"type":"control_grant","session_id":S}
//                       {"type":"control_deny","session_id":S,"reason":R}, then the sender
//                       closes the connection
//   both ways           {"type":"ping"} every couple of seconds while a request waits or
//                       a grant holds, so either end notices a peer that has gone
//
// Pointer actions are the control messages "mouse_move", "mouse_down" and "mouse_up" plus
// the size of the frame the receiver showed ("frame_width", "frame_height"), so the sender
// can map frame pixels back to its desktop; "mouse_wheel" adds a wheel turn in 120ths of a
// notch ("delta_y" > 0 away from the user, "delta_x" > 0 to the right). Key actions are the
// control messages "key_press" and "key_release" as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "core/control/control_message.h"

namespace mirabeam {

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const FrameSize&) const = default;
};

struct MouseWheel {
    double x = 0;
    double y = 0;
    std::int32_t delta_x = 0;
    std::int32_t delta_y = 0;
    bool operator==(const MouseWheel&) const = default;
};

using RemoteAction = std::variant<MouseMove, MouseDown, MouseUp, MouseWheel, KeyPress, KeyRelease>;

// One action of the receiver's user; frame is the shown frame's size (pointer actions only).
struct RemoteInput {
    RemoteAction action;
    FrameSize frame;
    bool operator==(const RemoteInput&) const = default;
};

// Why a request or a grant ended, as the sender tells the receiver.
namespace deny_reason {
inline constexpr std::string_view refused = "refused";  // the sender's user said no
inline constexpr std::string_view busy = "busy";        // another request is waiting for an answer
inline constexpr std::string_view wait = "wait";        // this host was refused a moment ago
inline constexpr std::string_view timeout = "timeout";  // nobody answered in time
inline constexpr std::string_view ended = "ended";      // the grant was ended by the sender
}  // namespace deny_reason

struct ChannelRequest {
    std::string session_id;
    std::string name;  // the requesting device's name, as it calls itself
    bool operator==(const ChannelRequest&) const = default;
};

struct ChannelGrant {
    std::string session_id;
    bool operator==(const ChannelGrant&) const = default;
};

struct ChannelDeny {
    std::string session_id;
    std::string reason;
    bool operator==(const ChannelDeny&) const = default;
};

// Says "still here"; carries nothing.
struct ChannelPing {
    bool operator==(const ChannelPing&) const = default;
};

using ChannelMessage = std::variant<ChannelRequest, ChannelGrant, ChannelDeny, RemoteInput, ChannelPing>;

// A pointer or key action in its object form; failures name the field and the reason.
Result<RemoteInput> parse_remote_input(const Json& value);
Json to_json(const RemoteInput& input);

Result<ChannelMessage> parse_channel_message(std::string_view text);
std::string to_text(const ChannelMessage& message);

}  // namespace mirabeam

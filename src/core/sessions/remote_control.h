// The receiver's end of the control channel: asks the sender whose frames are shown for
// control, shows the short code, and once the sender's user allows it, sends the pointer
// and key actions of the receiver view. docs/control-channel.md describes the protocol.
//
// The views follow it through "remote-control": {"state", "code", "reason"} with state
// "idle", "connecting", "waiting" or "granted"; "reason" says, with "idle", why the last
// channel ended.
#pragma once

#include <memory>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/control/channel_messages.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

// Why a channel ended, besides the sender's reasons (deny_reason).
namespace end_reason {
inline constexpr std::string_view unreachable = "unreachable";  // no connection or no handshake
inline constexpr std::string_view closed = "closed";            // the connection dropped
inline constexpr std::string_view stopped = "stopped";          // ended on this machine
}  // namespace end_reason

class RemoteControl {
public:
    RemoteControl();
    ~RemoteControl();

    // Connects to the sender of the latest frame and asks for control.
    CommandResult request(AppContext& ctx);
    // One action while control is granted.
    CommandResult send(AppContext& ctx, const RemoteInput& input);
    // Closes the channel, waiting for its thread; nothing when none is open.
    void end(AppContext& ctx);
    // The state as the views see it.
    Json state() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    SessionThread thread_;
};

template <>
struct ArgDecoder<RemoteInput> {
    static Result<RemoteInput> decode(const Json& value) { return parse_remote_input(value); }
};

// request_remote_control, send_remote_input, end_remote_control, get_remote_control.
void add_remote_control_commands(CommandTable& table);

}  // namespace mirabeam

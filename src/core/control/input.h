// Remote control in the core: the control state (InputState) and the replay of pointer
// and key messages on the local desktop through the platform's injector.
//
// A host without an injector (ctx.injector null) keeps the control state and its events
// as usual; once control is granted, pointer and key messages succeed and inject nothing,
// with a warning in the log, as any unreachable injection facility would.
#pragma once

#include <cstdint>
#include <string>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/control/channel_messages.h"
#include "core/control/control_message.h"
#include "core/control/pointer_mapping.h"

namespace mirabeam {

template <>
struct ArgDecoder<ControlMessage> {
    static Result<ControlMessage> decode(const Json& value);
};

// The answer to a pointer or key message while control is not granted.
inline constexpr const char* kControlNotGranted = "反控未授权";

// A coordinate as a 32-bit integer: NaN gives 0, values beyond the range give its
// nearest end, anything else is truncated toward zero.
std::int32_t clamp_coordinate(double value);

// The body of send_input_event: applies one message.
CommandResult apply_control_message(AppContext& ctx, ControlMessage message);

// Applies one action of the remote peer that holds the control channel's grant; pointer
// actions at the desktop point `at` (their own coordinates are frame pixels, already
// mapped). A remote move places the pointer instead of moving it by a difference: a
// relative motion is scaled by the system's pointer acceleration, and the remote user must
// find the pointer where they pointed. Fails with kControlNotGranted while control is not
// granted.
Status apply_remote_action(AppContext& ctx, const RemoteAction& action, DesktopPoint at);

// Lets go of a key or button that a remote peer pressed (a KeyPress or a MouseDown; other
// actions do nothing), wherever the pointer is and whether or not control is granted: a
// grant that ends must not leave anything held.
void release_remote_press(AppContext& ctx, const RemoteAction& press);

// The local user's answer to a control request.
CommandResult accept_control(AppContext& ctx, std::string session_id);
CommandResult reject_control(AppContext& ctx, std::string session_id);

// send_input_event. accept_control and reject_control are registered with the control
// channel (core/sessions/control_server.h), whose requests they also answer.
void add_input_commands(CommandTable& table);

}  // namespace mirabeam

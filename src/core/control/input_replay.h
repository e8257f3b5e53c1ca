// The replay of pointer and key messages on the local desktop through the platform's
// injector. Whether they may be replayed is the control grant's to say (control_grant.h).
//
// A host without an injector (ctx.injector null) replays nothing, with a warning in the
// log, as any unreachable injection facility would; the commands still succeed.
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

// Replays one pointer or key message of send_input_event as it is: a move by the
// difference to the pointer, presses after an absolute placement. Other messages do nothing.
void replay_local_action(AppContext& ctx, const ControlMessage& message);

// Replays one action of the remote peer that holds the control channel's grant; pointer
// actions at the desktop point `at` (their own coordinates are frame pixels, already
// mapped). A remote move places the pointer instead of moving it by a difference: a
// relative motion is scaled by the system's pointer acceleration, and the remote user must
// find the pointer where they pointed.
void replay_remote_action(AppContext& ctx, const RemoteAction& action, DesktopPoint at);

// Lets go of a key or button that a remote peer pressed (a KeyPress or a MouseDown; other
// actions do nothing), wherever the pointer is and whether or not control is granted: a
// grant that ends must not leave anything held.
void release_remote_press(AppContext& ctx, const RemoteAction& press);

}  // namespace mirabeam

// The sessions of one process: the cast (sender thread), the receiver (receiver thread),
// the discovery (discovery thread) and both ends of the control channel. One instance per process, owned by the host beside
// the records and reached through the application handle.
#pragma once

#include "core/sessions/cast_session.h"
#include "core/sessions/control_server.h"
#include "core/sessions/discovery_session.h"
#include "core/sessions/receiver_session.h"
#include "core/sessions/remote_control.h"

namespace mirabeam {

struct Sessions {
    CastSession cast;
    ReceiverSession receiver;
    DiscoverySession discovery;
    // The control channel: this machine's desktop driven by a receiver of its cast
    // (control), and this receiver driving the sender it shows (remote).
    ControlServer control;
    RemoteControl remote;
};

// Stops a running cast (with its control channel), receiver (with its remote control) and
// discovery, each waiting for its thread; used when the process shuts down.
void stop_sessions(AppContext& ctx);

}  // namespace mirabeam

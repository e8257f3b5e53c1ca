// The sessions of one process: the cast (sender thread), the receiver (receiver thread)
// and the discovery (discovery thread). One instance per process, owned by the host beside
// the records and reached through the application handle.
#pragma once

#include "core/sessions/cast_session.h"
#include "core/sessions/discovery_session.h"
#include "core/sessions/receiver_session.h"

namespace mirabeam {

struct Sessions {
    CastSession cast;
    ReceiverSession receiver;
    DiscoverySession discovery;
};

// Stops a running cast, receiver and discovery, each waiting for its thread; used when
// the process shuts down.
void stop_sessions(AppContext& ctx);

}  // namespace mirabeam

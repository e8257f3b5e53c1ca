// The sender's search for receivers: discover_devices starts the discovery thread, which
// asks about once a second and records every answer in the device registry until the
// process ends; get_discovered_devices reads the registry.
#pragma once

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

// Its running state is the discovery thread, behind the session's lock; the registry it
// fills is the application's (AppState::devices).
class DiscoverySession {
public:
    CommandResult start(AppContext& ctx);
    // Ends the discovery thread, if one runs; used when the process shuts down. Null.
    CommandResult stop(AppContext& ctx);
    // True from a start until a stop, also when the thread ended early.
    CommandResult status(AppContext& ctx) const;
    CommandResult devices(AppContext& ctx) const;

private:
    mutable RecordLock lock_;
    SessionThread thread_;  // under lock_
};

void add_discovery_commands(CommandTable& table);

}  // namespace mirabeam

// The sender's search for receivers: discover_devices starts the discovery thread, which
// asks about once a second and records every answer in the device registry until the
// process ends; get_discovered_devices reads the registry.
#pragma once

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

class DiscoverySession {
public:
    CommandResult start(AppContext& ctx);
    CommandResult devices(AppContext& ctx) const;
    // Ends the discovery thread, if one runs; used when the process shuts down.
    void stop();

private:
    SessionThread thread_;
};

void add_discovery_commands(CommandTable& table);

}  // namespace mirabeam

#include "core/commands.h"

#include "core/desktop/links.h"
#include "core/desktop/settings_commands.h"
#include "core/sessions/cast_session.h"
#include "core/sessions/control_server.h"
#include "core/sessions/discovery_session.h"
#include "core/sessions/receiver_session.h"
#include "core/sessions/remote_control.h"

namespace mirabeam {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        add_settings_commands(t);
        add_discovery_commands(t);
        add_cast_commands(t);
        add_monitor_commands(t);
        add_receiver_commands(t);
        add_control_server_commands(t);
        add_remote_control_commands(t);
        add_link_commands(t);
        return t;
    }();
    return table;
}

}  // namespace mirabeam

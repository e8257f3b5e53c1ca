// The start and stop hotkeys from the configuration in force.
#pragma once

#include "core/app/app_context.h"

namespace mirabeam::shortcuts {

// Registers "hotkey_start" and "hotkey_stop" of current_config. A text that does not
// parse or a combination the system refuses is skipped with a warning naming it; an
// empty text is no hotkey, silently; a desktop where no hotkey can work is warned about
// once. Never fails.
void register_hotkeys(AppContext& ctx);

// Removes every hotkey of the process. Never fails.
void unregister_all_hotkeys(AppContext& ctx);

}  // namespace mirabeam::shortcuts

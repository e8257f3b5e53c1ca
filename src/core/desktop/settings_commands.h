// The settings commands: get_settings, get_config, save_settings, is_portable and
// get_hotkey_support.
// save_settings applies the configuration to the running desktop (hotkeys, theme, texts,
// tray, start with the session).
#pragma once

#include "core/app/command_table.h"

namespace mirabeam {

void add_settings_commands(CommandTable& table);

}  // namespace mirabeam

// The tray icon's menu, in the texts in force.
#pragma once

#include <vector>

#include "core/app/app_context.h"
#include "base/result.h"

namespace mirabeam {

// The menu, top to bottom; separators have an empty id. "stop_control" is offered only
// while a remote peer holds control of this desktop.
std::vector<TrayMenuItem> tray_menu_items(const I18nTexts& texts, bool remote_granted);

// Installs the menu on the tray icon "main" and sets its tooltip; built again when the
// language changes and when a remote grant begins or ends. Succeeds without doing
// anything when the host has no such icon.
Status build_tray_menu(AppContext& ctx);

// The action of a chosen tray menu item. "start_cast", "settings" and "about" are left
// to the views ("tray-action") and also bring the main window to the front; "stop_cast"
// and "receiver" run the session commands; "stop_control" ends the remote control of this
// desktop; "quit" ends the process with status 0.
void handle_tray_item(AppContext& ctx, std::string_view id);

}  // namespace mirabeam

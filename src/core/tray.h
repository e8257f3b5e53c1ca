// The tray icon's menu, in the texts in force.
#pragma once

#include <vector>

#include "core/app_context.h"
#include "core/result.h"

namespace mirabeam {

// The menu, top to bottom; separators have an empty id.
std::vector<TrayMenuItem> tray_menu_items(const I18nTexts& texts);

// Installs the menu on the tray icon "main" and sets its tooltip. Succeeds without doing
// anything when the host has no such icon.
Status build_tray_menu(AppContext& ctx);

}  // namespace mirabeam

// The core's part of start-up and shut-down, shared by every host.
#pragma once

#include "base/result.h"
#include "core/app/app_context.h"
#include "core/sessions/sessions.h"

namespace mirabeam {

// The start-up hook, on the main thread: logging, configuration, texts, tray, theme,
// hotkeys. A log file that cannot be opened or a tray that cannot be created fails it.
Status run_startup_hook(AppContext& ctx);

// Exit handler: removes the hotkeys and hides the tray icon.
void run_exit_handler(AppContext& ctx);

}  // namespace mirabeam

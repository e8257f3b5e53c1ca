// The core's part of start-up and shut-down, shared by every host.
#pragma once

#include "core/app_context.h"
#include "core/result.h"

namespace mirabeam {

// The start-up hook, on the main thread: logging, configuration, texts, tray, theme,
// hotkeys. A log file that cannot be opened or a tray that cannot be created fails it.
Status run_startup_hook(AppContext& ctx);

// Stops a running cast, receiver and discovery, each waiting for its thread.
void stop_sessions(AppContext& ctx);

// Exit handler: removes the hotkeys and hides the tray icon.
void run_exit_handler(AppContext& ctx);

}  // namespace mirabeam

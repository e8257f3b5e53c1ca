// The application handle: everything a command, handler or session thread reaches.
#pragma once

#include "core/app_state.h"
#include "core/shell.h"

namespace mirabeam {

namespace platform {
class Paths;
class Autostart;
class HotkeyService;
class InputInjector;
}  // namespace platform

struct AppContext {
    Shell& shell;
    AppState& state;
    InputState& input;
    const platform::Paths& paths;
    // Null where the host has no global hotkeys (headless, tests).
    platform::HotkeyService* hotkeys = nullptr;
    // Replays remote-control input on the desktop; null where the host has none.
    platform::InputInjector* injector = nullptr;
    // The start-with-session entry, switched by save_settings; null where the host has none.
    platform::Autostart* autostart = nullptr;
};

}  // namespace mirabeam

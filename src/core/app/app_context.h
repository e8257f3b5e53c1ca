// The application handle: everything a command, handler or session thread reaches.
#pragma once

#include <functional>
#include <memory>

#include "core/app/app_state.h"
#include "core/app/shell.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/steady_clock.h"

namespace mirabeam {

namespace platform {
class Paths;
class Autostart;
class HotkeyService;
class InputInjector;
class ScreenCapturer;
}  // namespace platform

struct Sessions;

struct AppContext {
    Shell& shell;
    AppState& state;
    const platform::Paths& paths;
    // The cast, receiver and discovery sessions (core/sessions/sessions.h).
    Sessions& sessions;
    // Null where the host has no global hotkeys (headless, tests).
    platform::HotkeyService* hotkeys = nullptr;
    // Replays remote-control input on the desktop; null where the host has none.
    platform::InputInjector* injector = nullptr;
    // Makes the sender thread's screen capturer; empty means the system's own.
    std::function<std::unique_ptr<platform::ScreenCapturer>()> make_capturer = {};
    // The start-with-session entry, switched by save_settings; null where the host has none.
    platform::Autostart* autostart = nullptr;
    // Wall-clock time of "last_seen" stamps.
    const platform::Clock& clock = platform::system_clock();
    // What the sessions pace, wait for and time out by.
    platform::SteadyClock& steady_clock = platform::system_steady_clock();
    // The sockets of the sessions and the control channel, the interfaces discovery asks on.
    platform::Network& network = platform::system_network();
};

}  // namespace mirabeam

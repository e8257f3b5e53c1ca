// One running Mirabeam, as every host builds it: the records, the sessions and the
// application handle, with the start-up and shut-down they share. The host supplies its
// shell and the platform services it has.
#pragma once

#include <functional>
#include <memory>

#include "core/app/app_context.h"
#include "core/sessions/sessions.h"

namespace mirabeam {

struct PlatformServices {
    platform::HotkeyService* hotkeys = nullptr;
    platform::InputInjector* injector = nullptr;
    platform::Autostart* autostart = nullptr;
    // Null means the system's own.
    platform::Network* network = nullptr;
};

class Application {
public:
    Application(Shell& shell, const platform::Paths& paths, PlatformServices services = {});
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    AppContext& context() { return ctx_; }

    // The start-up hook (logging, configuration, texts, tray, theme, hotkeys). On failure
    // it prints "error while building Mirabeam: <reason>" to stderr; the host then ends
    // with kStartupFailedStatus.
    bool start();
    // Removes the hotkeys and hides the tray icon.
    void run_exit_handler();
    // Ends every session thread and writes out the log; the records outlive it.
    void shut_down();

private:
    AppState state_;
    Sessions sessions_;
    AppContext ctx_;
};

inline constexpr int kStartupFailedStatus = 101;

}  // namespace mirabeam

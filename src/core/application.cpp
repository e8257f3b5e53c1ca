#include "core/application.h"

#include <cstdio>

#include "core/log/log.h"
#include "core/startup.h"

namespace mirabeam {

Application::Application(Shell& shell, const platform::Paths& paths, PlatformServices services)
    : ctx_{shell,
           state_,
           paths,
           sessions_,
           services.hotkeys,
           services.injector,
           {},
           services.autostart,
           platform::system_clock(),
           platform::system_steady_clock(),
           services.network ? *services.network : platform::system_network()} {}

bool Application::start() {
    if (Status started = run_startup_hook(ctx_); !started) {
        std::fprintf(stderr, "error while building Mirabeam: %s\n", started.error().c_str());
        return false;
    }
    return true;
}

// Qualified because the member hides the free function's name.
void Application::run_exit_handler() { mirabeam::run_exit_handler(ctx_); }

void Application::shut_down() {
    stop_sessions(ctx_);
    // Last, so that lines logged while the sessions end are written too.
    log::flush();
}

}  // namespace mirabeam

// mirabeam-headless: the core without windows, tray or hotkeys, driven by JSON lines on
// stdin. Replies and events go to stdout; diagnostics to stderr.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/app_context.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/startup.h"
#include "headless/driver.h"
#include "headless/headless_shell.h"
#include "platform/input.h"
#include "platform/paths.h"

int main() {
    using namespace mirabeam;
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is seen as end of output
#endif
    std::ios::sync_with_stdio(false);

    const platform::Paths& paths = platform::system_paths();
    prepare_portable_webview(paths);

    headless::LineWriter out(stdout);
    headless::HeadlessShell shell(out);
    AppState state;
    InputState input;
    AppContext ctx{shell, state, input, paths};
    std::unique_ptr<platform::InputInjector> injector = platform::make_input_injector();
    ctx.injector = injector.get();

    if (Status started = run_startup_hook(ctx); !started) {
        std::fprintf(stderr, "error while building Mirabeam: %s\n", started.error().c_str());
        return 101;
    }

    headless::serve(ctx, shell, out, std::cin);

    stop_sessions(ctx);
    run_exit_handler(ctx);
    log::flush();
    return shell.exit_requested().value_or(0);
}

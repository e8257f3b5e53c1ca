// mirabeam-headless: the core without windows, tray or hotkeys, driven by JSON lines on
// stdin. Replies and events go to stdout; diagnostics to stderr.
#include <csignal>
#include <iostream>

#include "core/app/paths.h"
#include "core/application.h"
#include "headless/driver.h"
#include "headless/headless_shell.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "platform/update_install.h"

int main() {
    using namespace mirabeam;
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is seen as end of output
#endif
    std::ios::sync_with_stdio(false);

    platform::remove_replaced_program();  // what the last update left behind
    const platform::Paths& paths = platform::system_paths();
    prepare_portable_webview(paths);

    headless::LineWriter out(stdout);
    headless::HeadlessShell shell(out);
    std::unique_ptr<platform::InputInjector> injector = platform::make_input_injector();
    Application app(shell, paths, {.injector = injector.get()});
    if (!app.start()) return kStartupFailedStatus;

    headless::serve(app.context(), shell, out, std::cin);

    app.run_exit_handler();
    app.shut_down();
    return shell.exit_requested().value_or(0);
}

// mirabeam-headless: the core without windows, tray or hotkeys, driven by JSON lines on
// stdin. Replies and events go to stdout; diagnostics to stderr.
#include <csignal>
#include <cstdio>
#include <iostream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/paths/paths.h"
#include "core/app/config.h"
#include "core/application.h"
#include "headless/driver.h"
#include "headless/headless_shell.h"
#include "platform/autostart.h"
#include "platform/input.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/update_install.h"

int main() {
    using namespace mirabeam;
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a reader that went away is seen as end of output
#endif
#ifdef _WIN32
    // Lines end in a line feed alone, as on Linux: no carriage returns added to replies and
    // events, and no Ctrl+Z taken for the end of input.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::ios::sync_with_stdio(false);

    platform::remove_replaced_program();  // what the last update left behind
    const platform::Paths& paths = platform::system_paths();
    prepare_portable_webview(paths);

    headless::LineWriter out(stdout);
    headless::HeadlessShell shell(out);
    std::unique_ptr<platform::InputInjector> injector = platform::make_input_injector(config_dir(paths));
    // Saving the settings switches the start-with-session entry here as in the desktop program.
    std::unique_ptr<platform::Autostart> autostart = platform::make_autostart();
    Application app(shell, paths, {.injector = injector.get(), .autostart = autostart.get(), .network = &platform::system_network()});
    if (!app.start()) return kStartupFailedStatus;

    headless::serve(app.context(), shell, out, std::cin);

    app.run_exit_handler();
    app.shut_down();
    return shell.exit_requested().value_or(0);
}

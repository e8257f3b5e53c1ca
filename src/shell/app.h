// The desktop application: start-up, event loop, exit.
#pragma once

namespace mirabeam::shell {

// Runs Mirabeam until the tray's "quit"; returns the exit status.
int run(int argc, char** argv);

}  // namespace mirabeam::shell

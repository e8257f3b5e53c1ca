// Hands an address to the system's default handler for its scheme.
#pragma once

#include <string>

#include "base/result.h"

namespace mirabeam::platform {

// Opens the address with the program the user chose for its scheme (a browser for web
// addresses). The text is passed on as one argument, never through a shell. Returns as
// soon as the handler is started: a handler that runs in the foreground (some desktops
// run the browser itself) must not hold up the caller. Fails when no handler can be
// started; what the handler then does is not waited for.
Status open_with_default_handler(const std::string& address);

}  // namespace mirabeam::platform

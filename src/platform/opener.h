// Hands an address to the system's default handler for its scheme.
#pragma once

#include <string>

#include "base/result.h"

namespace mirabeam::platform {

// Opens the address with the program the user chose for its scheme (a browser for web
// addresses). The text is passed on as one argument, never through a shell.
Status open_with_default_handler(const std::string& address);

}  // namespace mirabeam::platform

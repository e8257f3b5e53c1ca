// Puts a picture on an X server's root window (kept apart: Xlib's macros clash with the
// project's names).
#pragma once

#include <string>

#include "support/test_pictures.h"

namespace mirabeam::bench {

// The picture becomes the root window's background; false when the display cannot be
// reached. The server must run with -noreset to keep it after this returns.
bool show_on_root(const std::string& display_name, const testing::Picture& picture);

}  // namespace mirabeam::bench

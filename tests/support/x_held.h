// What an X server holds down, read back from it (no Xlib names leak into the includer).
#pragma once

#include <string>
#include <vector>

namespace mirabeam::testing {

// The key codes held down on the display, in ascending order; empty when it cannot be read.
std::vector<int> x_keys_down(const std::string& display);
// The pointer buttons held down (1 = left, 2 = middle, 3 = right), in ascending order.
std::vector<int> x_buttons_down(const std::string& display);
// The key code of a key sym name ("Control_L"), 0 when the display has none.
int x_key_code(const std::string& display, const std::string& keysym);

}  // namespace mirabeam::testing

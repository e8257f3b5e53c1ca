// The dark or light native theme of the program's own top-level windows: the frame and
// title bar that the system or the window manager draws around them.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace mirabeam::platform {

// A top-level window as the system knows it: an X window id, a Windows HWND.
using NativeWindow = std::uintptr_t;

class WindowTheme {
public:
    virtual ~WindowTheme() = default;

    // Asks the system to draw the window's frame dark or light, from now on. Success means
    // the system took the request; what a window manager then draws is its own choice.
    // Fails, with the reason, when the window does not exist or the system has no such
    // setting; the window is then left as it was.
    virtual Status apply(NativeWindow window, bool dark) = 0;
};

// X11: the window's _GTK_THEME_VARIANT property ("dark" or "light"), which GTK-minded
// window managers and decorations read, on a connection of its own. Windows: the dark
// title bar of the Desktop Window Manager. Creating it never fails.
std::unique_ptr<WindowTheme> make_window_theme();

}  // namespace mirabeam::platform

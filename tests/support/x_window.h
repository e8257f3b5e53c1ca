// A plain X window on a server of its own connection, for watching what input reaches it.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/xlib.h"

namespace mirabeam::testing {

class XWindow {
public:
    // Maps an undecorated window at (x, y) of the root window, selecting event_mask, and
    // waits until it is on screen.
    XWindow(const std::string& display, int x, int y, int width, int height, long event_mask);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool ok() const { return window_ != 0; }
    Display* display() const { return dpy_; }
    Window window() const { return window_; }

    // Gives the window the keyboard focus.
    void focus();
    // The pointer's position on the root window, read now.
    std::optional<std::pair<int, int>> pointer();
    // The next event of this type, skipping others; none when nothing comes within 10 s.
    std::optional<XEvent> next_event(int type);
    // After a round trip to the server: every event it has sent us so far, none left.
    int pending_after_sync();

private:
    Display* dpy_ = nullptr;
    Window window_ = 0;
};

}  // namespace mirabeam::testing

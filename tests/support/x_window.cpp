/*
 * Puts a window on an X server and reads the events that reach it, over a connection of its own.
 * The constructor uses next_event to wait for the first Expose, so a window for which ok() is true
 * has been shown. Check ok() before calling the other methods, which use the connection unchecked.
 */
#include "support/x_window.h"

#include <poll.h>

#include <chrono>

namespace mirabeam::testing {

XWindow::XWindow(const std::string& display, int x, int y, int width, int height, long event_mask) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    XSetWindowAttributes attributes{};
    // Keeps a window manager from decorating, moving or holding back the window.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
    Window window = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &attributes);
    // ExposureMask is added whatever the caller selects, because the wait below depends on it.
    XSelectInput(dpy_, window, event_mask | ExposureMask);
    XMapRaised(dpy_, window);
    window_ = window;
    if (!next_event(Expose)) window_ = 0;
}

// Closing the connection also destroys the window on the server.
XWindow::~XWindow() {
    if (dpy_) XCloseDisplay(dpy_);
}

void XWindow::focus() {
    XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
}

std::optional<std::pair<int, int>> XWindow::pointer() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen.
    if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return std::make_pair(root_x, root_y);
}

// Events of other types are removed and lost, so wait for them in the order they are expected.
std::optional<XEvent> XWindow::next_event(int type) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent event;
    while (true) {
        while (XPending(dpy_)) {
            XNextEvent(dpy_, &event);
            if (event.type == type) return event;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // XPending has already flushed our requests and emptied the socket, so polling it misses
        // nothing queued.
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
}

int XWindow::pending_after_sync() {
    // False keeps the queued events, so they can be counted.
    XSync(dpy_, False);
    return XPending(dpy_);
}

}  // namespace mirabeam::testing

/*
 * Asks an X server which keys and pointer buttons are down and which code a key has, opening a
 * connection for each call and closing it on return.
 */
#include "support/x_held.h"

#include <memory>

#include "platform/linux/xlib.h"

namespace mirabeam::testing {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// unique_ptr skips its deleter for null, so a failed open needs no cleanup.
DisplayPtr open(const std::string& display) { return {XOpenDisplay(display.c_str()), &XCloseDisplay}; }

}  // namespace

std::vector<int> x_keys_down(const std::string& display) {
    DisplayPtr dpy = open(display);
    if (!dpy) return {};
    char keys[32];
    // The server fills 256 bits, one per key code, lowest bit first: code 37 is bit 5 of byte 4.
    XQueryKeymap(dpy.get(), keys);
    std::vector<int> codes;
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) codes.push_back(code);
    return codes;
}

std::vector<int> x_buttons_down(const std::string& display) {
    DisplayPtr dpy = open(display);
    if (!dpy) return {};
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy.get(), DefaultRootWindow(dpy.get()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    std::vector<int> buttons;
    // Buttons 4 and 5, used for the wheel, are left out.
    const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask};
    for (int i = 0; i < 3; ++i)
        if (mask & masks[i]) buttons.push_back(i + 1);
    return buttons;
}

int x_key_code(const std::string& display, const std::string& keysym) {
    DisplayPtr dpy = open(display);
    if (!dpy) return 0;
    return XKeysymToKeycode(dpy.get(), XStringToKeysym(keysym.c_str()));
}

}  // namespace mirabeam::testing

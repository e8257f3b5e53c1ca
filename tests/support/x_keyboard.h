// Keys typed on an X server through XTEST, from a client connection of the test's own,
// and that client's own key grabs (another program holding a combination).
#pragma once

#include <X11/XKBlib.h>

#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib.h"

#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

namespace mirabeam::testing {

class XKeyboard {
public:
    explicit XKeyboard(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~XKeyboard() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    Display* display() const { return dpy_; }
    KeyCode code(KeySym keysym) const { return XKeysymToKeycode(dpy_, keysym); }

    void press(KeySym keysym) { fake(keysym, true); }
    void release(KeySym keysym) { fake(keysym, false); }

    // Holds the modifiers, presses and releases the key, lets go of the modifiers.
    void tap(std::initializer_list<KeySym> modifiers, KeySym key) {
        for (KeySym m : modifiers) fake(m, true, false);
        fake(key, true, false);
        fake(key, false, false);
        for (KeySym m : modifiers) fake(m, false, false);
        XSync(dpy_, False);
    }

    // Presses and releases a lock key (Caps_Lock, Num_Lock); the lock modifiers in force
    // afterwards.
    unsigned toggle(KeySym lock) {
        fake(lock, true, false);
        fake(lock, false);
        return locked_modifiers();
    }

    unsigned locked_modifiers() {
        XkbStateRec state{};
        XkbGetState(dpy_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

    // Grabs the combination on the root window as another program would; the X error
    // code, 0 when the grab was granted.
    int grab(unsigned modifiers, KeySym key) {
        platform::x11::ErrorTrap trap(dpy_);
        XGrabKey(dpy_, code(key), modifiers, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
        return trap.sync_and_check();
    }

    // The next key press that this client receives through its grabs, within 10 s.
    std::optional<XKeyEvent> next_grabbed_press() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (XPending(dpy_) > 0) {
                XEvent event;
                XNextEvent(dpy_, &event);
                if (event.type == KeyPress) return event.xkey;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd readable{ConnectionNumber(dpy_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(left.count()));
        }
    }

private:
    void fake(KeySym keysym, bool down, bool sync = true) {
        XTestFakeKeyEvent(dpy_, code(keysym), down ? True : False, CurrentTime);
        if (sync) XSync(dpy_, False);
    }

    Display* dpy_ = nullptr;
};

}  // namespace mirabeam::testing

// Input injection on X11 with the XTEST extension, on a connection of its own.
//
// Keys are chosen by their PC set-1 scan code, translated to a Linux evdev key code and
// from there to the X key code (evdev code + 8), which is the key code set of X servers
// that use the evdev/libinput drivers and of Xvfb.
#include "platform/linux/xlib.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/input.h"
#include "platform/linux/evdev_keys.h"
#include "platform/linux/backends.h"
#include "platform/linux/x11_connection.h"

namespace mirabeam::platform {
namespace {

// Fake input carries 16-bit coordinates; anything beyond lies outside every screen and is
// confined by the server just the same.
int to_int16(std::int32_t value) { return std::clamp<std::int32_t>(value, -32768, 32767); }

// A wheel notch is 120 units; X has one button click per notch.
constexpr int kWheelNotch = 120;

// The injector's one X connection is used by whichever thread injects (commands on the main
// thread, the control channel on its own), one operation at a time.
class X11Injector final : public InputInjector {
public:
    Result<PointerPosition> pointer_position() override {
        std::lock_guard lock(mutex_);
        auto dpy = display();
        if (!dpy) return fail(dpy.error());
        Window root_return = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        Bool on_screen = XQueryPointer(*dpy, DefaultRootWindow(*dpy), &root_return, &child, &root_x, &root_y, &win_x,
                                       &win_y, &mask);
        if (connection_.broken()) return fail(kClosed);
        if (!on_screen) return fail("the pointer is on another X screen");
        return PointerPosition{root_x, root_y};
    }

    Status place_pointer(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex_);
        auto dpy = display();
        if (!dpy) return fail(dpy.error());
        x11::ErrorTrap trap(*dpy);
        XTestFakeMotionEvent(*dpy, DefaultScreen(*dpy), to_int16(x), to_int16(y), CurrentTime);
        return finish(trap);
    }

    Status send_pointer(const PointerRecord& record) override {
        std::lock_guard lock(mutex_);
        auto dpy = display();
        if (!dpy) return fail(dpy.error());
        x11::ErrorTrap trap(*dpy);
        // In the order in which Windows applies the flags of one record.
        if (record.flags & pointer_flag::move)
            XTestFakeRelativeMotionEvent(*dpy, to_int16(record.dx), to_int16(record.dy), CurrentTime);
        if (record.flags & pointer_flag::left_down) XTestFakeButtonEvent(*dpy, Button1, True, CurrentTime);
        if (record.flags & pointer_flag::left_up) XTestFakeButtonEvent(*dpy, Button1, False, CurrentTime);
        if (record.flags & pointer_flag::right_down) XTestFakeButtonEvent(*dpy, Button3, True, CurrentTime);
        if (record.flags & pointer_flag::right_up) XTestFakeButtonEvent(*dpy, Button3, False, CurrentTime);
        // Wheel turns as clicks of buttons 4/5 (up/down) and 6/7 (left/right); parts of a
        // notch add up until they make one.
        if (record.flags & pointer_flag::wheel) click_wheel(*dpy, wheel_rest_y_, record.data, Button4, Button5);
        if (record.flags & pointer_flag::hwheel) click_wheel(*dpy, wheel_rest_x_, record.data, 7, 6);
        return finish(trap);
    }

    // The key is always chosen by the scan code; the virtual-key code has no meaning here.
    Status send_key(const KeyRecord& record) override {
        std::lock_guard lock(mutex_);
        const std::uint16_t scan = prefixed_scan_code(record);
        int code = evdev_code(scan);
        if (code == 0) return fail("no key for scan code " + scan_code_text(scan));

        auto dpy = display();
        if (!dpy) return fail(dpy.error());
        int min_keycode = 0, max_keycode = 0;
        XDisplayKeycodes(*dpy, &min_keycode, &max_keycode);
        int keycode = code + 8;
        if (keycode < min_keycode || keycode > max_keycode)
            return fail("the X server has no key code " + std::to_string(keycode) + " for scan code " + scan_code_text(scan));

        x11::ErrorTrap trap(*dpy);
        XTestFakeKeyEvent(*dpy, static_cast<unsigned>(keycode), (record.flags & key_flag::key_up) ? False : True,
                          CurrentTime);
        return finish(trap);
    }

private:
    static void click_wheel(Display* dpy, int& rest, std::int32_t amount, unsigned positive, unsigned negative) {
        rest += std::clamp<std::int32_t>(amount, -100 * kWheelNotch, 100 * kWheelNotch);
        int notches = rest / kWheelNotch;
        rest -= notches * kWheelNotch;
        unsigned button = notches > 0 ? positive : negative;
        for (int i = 0; i < std::abs(notches); ++i) {
            XTestFakeButtonEvent(dpy, button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        }
    }

    static constexpr const char* kClosed = "the X server closed the connection";

    // The connection, (re)opened as needed, on a server that offers XTEST.
    Result<Display*> display() {
        bool fresh = !connection_.get() || connection_.broken();
        std::string error;
        if (!connection_.ensure_open(error)) return fail(error);
        Display* dpy = connection_.get();
        if (fresh) {
            int event_base = 0, error_base = 0, major = 0, minor = 0;
            has_xtest_ = XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor);
        }
        if (connection_.broken()) return fail(kClosed);
        if (!has_xtest_) return fail(std::string("the X server of display \"") + DisplayString(dpy) + "\" has no XTEST extension");
        return dpy;
    }

    // Sends the requests and waits until the server has handled them, so the input has
    // taken effect when the call returns.
    Status finish(x11::ErrorTrap& trap) {
        int code = trap.sync_and_check();
        if (connection_.broken()) return fail(kClosed);
        if (code != 0) return fail("the X server refused the input: " + trap.describe(code));
        return {};
    }

    std::mutex mutex_;
    x11::Connection connection_;
    bool has_xtest_ = false;
    int wheel_rest_x_ = 0;
    int wheel_rest_y_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> make_x11_input_injector() { return std::make_unique<X11Injector>(); }

}  // namespace mirabeam::platform

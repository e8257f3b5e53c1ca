// The native theme of a window on X11: the _GTK_THEME_VARIANT property, a UTF-8 text that
// GTK-minded window managers and client-side decorations read to pick their dark or light
// variant. Properties live on the server, so a connection of our own can set them on the
// windows of any connection of this process (the toolkit's included).
#include "platform/linux/xlib.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/linux/x11_connection.h"
#include "platform/window_theme.h"

namespace mirabeam::platform {
namespace {

std::string window_text(NativeWindow window) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

class X11WindowTheme final : public WindowTheme {
public:
    Status apply(NativeWindow window, bool dark) override {
        // X ids have 29 bits; anything else is no window of an X server.
        if (window == 0 || window > 0x1fffffff) return fail("no X window " + window_text(window));
        std::lock_guard lock(mutex_);
        std::string error;
        if (!connection_.ensure_open(error)) return fail(error);
        Display* dpy = connection_.get();

        x11::ErrorTrap trap(dpy);
        Atom variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
        Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        const char* value = dark ? "dark" : "light";
        XChangeProperty(dpy, static_cast<Window>(window), variant, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), static_cast<int>(std::strlen(value)));
        // Waiting for the server turns a window that is gone into an error here, not later.
        int code = trap.sync_and_check();
        if (connection_.broken()) return fail("the X server closed the connection");
        if (code != 0)
            return fail("the X server refused the theme of window " + window_text(window) + ": " + trap.describe(code));
        return {};
    }

private:
    std::mutex mutex_;
    x11::Connection connection_;
};

}  // namespace

std::unique_ptr<WindowTheme> make_window_theme() { return std::make_unique<X11WindowTheme>(); }

}  // namespace mirabeam::platform

// The X11 window theme against real Xvfb servers: the property as other clients read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/xlib.h"
#include "platform/window_theme.h"
#include "support/xvfb.h"

namespace mirabeam {
namespace {

using testing::DisplayScope;
using testing::Xvfb;

// A client of its own holding one top-level window, as the toolkit's connection would.
class Client {
public:
    // If the display cannot be opened, window_ stays 0 and ok() reports it. The sync makes the
    // server process the creation before the id is used from another connection; requests on
    // separate connections have no order between them otherwise.
    explicit Client(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (!dpy_) return;
        window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
        XSync(dpy_, False);
    }
    ~Client() {
        // Closing the connection also makes the server destroy the window, so it needs no separate
        // cleanup.
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return window_ != 0; }
    Window window() const { return window_; }
    void destroy_window() {
        XDestroyWindow(dpy_, window_);
        // Waiting for the server here guarantees that the id is already dead when the theme
        // service tries it.
        XSync(dpy_, False);
    }

    // The variant as a window manager reads it: a UTF8_STRING of 8-bit units, else none.
    std::optional<std::string> variant() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Any type is accepted in the request so that the check below can judge the type itself.
        // The length is counted in 32-bit units, so 64 allows up to 256 bytes, and the property is
        // left in place.
        int got = XGetWindowProperty(dpy_, window_, XInternAtom(dpy_, "_GTK_THEME_VARIANT", False), 0, 64, False,
                                     AnyPropertyType, &type, &format, &count, &after, &data);
        std::optional<std::string> value;
        if (got == Success && data && type == XInternAtom(dpy_, "UTF8_STRING", False) && format == 8)
            value = std::string(reinterpret_cast<char*>(data), count);
        // Xlib allocates the data even when type or format turn out wrong, so it is freed on both
        // paths, after the copy was taken.
        if (data) XFree(data);
        return value;
    }

private:
    Display* dpy_;
    Window window_ = 0;
};

TEST(X11WindowTheme, SetsTheVariantOfAnotherClientsWindowBothWays) {
    Xvfb server("320x240x24");
    ASSERT_TRUE(server.running());
    DisplayScope scope(server.name());
    Client client(server.name());
    ASSERT_TRUE(client.ok());
    auto theme = platform::make_window_theme();

    // The first pass sets the property on a window that has none, and the next two replace an
    // existing value in each direction.
    for (bool dark : {true, false, true}) {
        Status applied = theme->apply(client.window(), dark);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(client.variant(), dark ? "dark" : "light");
    }
}

TEST(X11WindowTheme, RefusesWhatIsNoWindowAndKeepsWorking) {
    Xvfb server("320x240x24");
    ASSERT_TRUE(server.running());
    DisplayScope scope(server.name());
    Client client(server.name());
    Client gone(server.name());
    ASSERT_TRUE(client.ok() && gone.ok());
    const Window gone_id = gone.window();
    gone.destroy_window();
    auto theme = platform::make_window_theme();

    struct Case {
        platform::NativeWindow window;
        std::string error_part;
    };
    // The three cases are a well-formed id whose window is gone, zero, and a value too wide for a
    // 32-bit X id. The low 32 bits of 1 << 40 are all zero, so the message must show the full
    // number to prove that it was not cut down first.
    for (const Case& c : {Case{gone_id, "BadWindow"}, Case{0, "no X window 0x0"},
                          Case{platform::NativeWindow{1} << 40, "no X window 0x10000000000"}}) {
        Status applied = theme->apply(c.window, true);
        ASSERT_FALSE(applied) << c.error_part;
        EXPECT_NE(applied.error().find(c.error_part), std::string::npos) << applied.error();
        // A refusal leaves the service usable for the windows that are there.
        Status next = theme->apply(client.window(), true);
        ASSERT_TRUE(next) << next.error();
    }
    EXPECT_EQ(client.variant(), "dark");
}

TEST(X11WindowTheme, UnreachableDisplayIsAnErrorWithItsReason) {
    DisplayScope scope(":1999");
    // The service can be made without a display; the failure comes from apply(), before the window
    // id matters.
    Status applied = platform::make_window_theme()->apply(0x200001, true);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "cannot open X display \":1999\"");
}

}  // namespace
}  // namespace mirabeam

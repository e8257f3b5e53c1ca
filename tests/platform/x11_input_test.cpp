// Remote-control commands replayed on real X servers (Xvfb) through the XTest injector.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "core/commands.h"
#include "core/sessions/sessions.h"
#include "platform/linux/backends.h"
#include "platform/input.h"
#include "platform/linux/xlib.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "support/x_window.h"
#include "support/xvfb.h"
#include "support/control_messages.h"

namespace mirabeam {
namespace {

using testing::DisplayScope;
using testing::FakePaths;
using testing::RecordingShell;
using testing::TempDir;
using testing::XWindow;
using testing::Xvfb;
using Point = std::pair<int, int>;

// The core on a 640x480 Xvfb, with the system's injector.
struct X11Input : ::testing::Test {
    Xvfb server{"640x480x24"};
    DisplayScope scope{server.name()};
    TempDir dir;
    FakePaths paths{dir.path()};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    std::unique_ptr<platform::InputInjector> injector = platform::make_x11_input_injector();
    AppContext ctx = make_context();

    AppContext make_context() {
        AppContext c{shell, state, paths, sessions};
        // The context gets a bare pointer while the fixture keeps ownership, so the injector has
        // to outlive every use of ctx.
        c.injector = injector.get();
        return c;
    }

    void SetUp() override { ASSERT_TRUE(server.running()); }

    // Events take the same dispatch path as any other command, so the check for a grant applies to
    // them too; calling the injector directly would skip it.
    CommandResult send(const Json& event) { return dispatch(ctx, "send_input_event", {{"event", event}}); }
    // Until this has run, send() is refused with an error, so tests that expect input to arrive
    // call it first.
    void grant() { ASSERT_TRUE(dispatch(ctx, "accept_control", {{"sessionId", "test"}})); }

    // Coordinates are fractional screen positions. Button 0 is the left one and 1 the right one,
    // while 2 places the pointer without pressing anything.
    static Json mouse(const char* type, double x, double y, int button = 0) { return testing::mouse_message(type, x, y, button); }
    static Json key(const char* type, int key_code, int scan_code) { return testing::key_message(type, key_code, scan_code); }
};

TEST_F(X11Input, NothingMovesOrClicksBeforeAGrant) {
    // The window covers the whole 640x480 screen and selects motion as well as both button events,
    // so a leaked action anywhere would be queued here.
    XWindow window(server.name(), 0, 0, 640, 480, ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
    ASSERT_TRUE(window.ok());
    auto start = window.pointer();
    ASSERT_TRUE(start);

    for (const Json& message : {mouse("mouse_move", 300, 200), mouse("mouse_down", 50, 60, 0), mouse("mouse_up", 50, 60, 0)}) {
        auto result = send(message);
        ASSERT_FALSE(result) << message.dump();
        EXPECT_EQ(result.error(), "反控未授权");
    }
    EXPECT_EQ(window.pointer(), start);
    EXPECT_EQ(window.pending_after_sync(), 0) << "no motion and no button event reached the window";
}

TEST_F(X11Input, PointerGoesWhereTheMessagesSay) {
    // This window selects no events; it only serves as a connection through which the pointer
    // position can be read.
    XWindow watcher(server.name(), 0, 0, 1, 1, 0);
    ASSERT_TRUE(watcher.ok());
    grant();
    struct Step {
        const char* label;
        Json message;
        Point expected;
    };
    // The steps build on each other, so their order counts. Presses cut the fraction off (100.9
    // gives 100), whereas moves round the distance from the current position: from 103 to 97.5 is
    // -5.5, which becomes -6 and ends at 97, though rounding 97.5 itself would give 98. Steps with
    // button 2 place the pointer without a click.
    const Step steps[] = {
        {"placement by a press of no button", mouse("mouse_up", 100.9, 100.2, 2), {100, 100}},
        {"less than half a pixel away: no motion", mouse("mouse_move", 100.4, 99.6), {100, 100}},
        {"half a pixel rounds away from zero", mouse("mouse_move", 102.5, 100), {103, 100}},
        {"and to the left as well", mouse("mouse_move", 97.5, 100), {97, 100}},
        {"a long relative motion", mouse("mouse_move", 350.4, 260.6), {350, 261}},
        {"a motion far past the edge stops at it", mouse("mouse_move", 1e12, -1e12), {639, 0}},
        {"a placement far outside is confined to the screen", mouse("mouse_down", 1e12, 1e12, 2), {639, 479}},
        {"and on the other side", mouse("mouse_up", -1e12, -5, 2), {0, 0}},
        {"a small step", mouse("mouse_move", 2, 1), {2, 1}},
    };
    for (const auto& step : steps) {
        auto result = send(step.message);
        ASSERT_TRUE(result) << step.label << ": " << result.error();
        // Success carries a JSON null, not merely an empty or missing result.
        EXPECT_EQ(result.value(), nullptr) << step.label;
        EXPECT_EQ(watcher.pointer(), std::optional<Point>(step.expected)) << step.label;
    }
}

TEST_F(X11Input, LeftAndRightButtonsReachTheWindowUnderThePointer) {
    XWindow window(server.name(), 50, 40, 200, 100, ButtonPressMask | ButtonReleaseMask);
    ASSERT_TRUE(window.ok());
    grant();
    struct Case {
        int button;
        unsigned x_button;
        double x, y;
    };
    // The second point tests the window's far corner. The window spans x 50 to 249 and y 40 to
    // 139, so 249.5, 139.9 cut down to 249, 139 is its last pixel, while rounding up would give
    // 250, 140 and miss it.
    for (const Case c : {Case{0, Button1, 60.7, 70.2}, Case{1, Button3, 249.5, 139.9}}) {
        ASSERT_TRUE(send(mouse("mouse_down", c.x, c.y, c.button)));
        auto press = window.next_event(ButtonPress);
        ASSERT_TRUE(press) << "button " << c.button;
        EXPECT_EQ(press->xbutton.button, c.x_button);
        EXPECT_EQ(press->xbutton.x_root, static_cast<int>(c.x));
        EXPECT_EQ(press->xbutton.y_root, static_cast<int>(c.y));
        // The event also carries coordinates relative to the window, which starts at 50, 40; the
        // corner press at 249, 139 is therefore 199, 99 here.
        EXPECT_EQ(press->xbutton.x, static_cast<int>(c.x) - 50);
        EXPECT_EQ(press->xbutton.y, static_cast<int>(c.y) - 40);

        ASSERT_TRUE(send(mouse("mouse_up", c.x, c.y, c.button)));
        auto release = window.next_event(ButtonRelease);
        ASSERT_TRUE(release) << "button " << c.button;
        EXPECT_EQ(release->xbutton.button, c.x_button);
    }
    // The point lies inside the window, which selects presses and releases, so a button sent by
    // mistake would show up in the pending count.
    ASSERT_TRUE(send(mouse("mouse_down", 100, 100, 2)));
    ASSERT_TRUE(send(mouse("mouse_up", 100, 100, 2)));
    EXPECT_EQ(window.pending_after_sync(), 0) << "button 2 presses nothing";
}

TEST_F(X11Input, KeysArriveAsTheKeyOfTheirScanCode) {
    XWindow window(server.name(), 0, 0, 100, 100, KeyPressMask | KeyReleaseMask);
    ASSERT_TRUE(window.ok());
    // X sends key events to the focused window, so without this the injected keys would not reach
    // the queue read below.
    window.focus();
    grant();
    struct Case {
        int key_code;  // carried along, never decides
        int scan_code;
        KeySym expected;
    };
    // The key code 0x41 appears with two scan codes and yields a and b, and a key code of 0 still
    // yields 1, so only the scan code can be deciding. The 0xE0 prefix has to survive as well:
    // 0x47 is Home on the keypad and 0xE047 the separate Home key, just as 0x1C is Return and
    // 0xE01C the keypad's Enter.
    const Case cases[] = {
        {0x41, 0x1E, XK_a},         {0x41, 0x30, XK_b},          {0, 0x02, XK_1},
        {0x0D, 0x1C, XK_Return},    {0x20, 0x39, XK_space},      {0x10, 0x2A, XK_Shift_L},
        {0x7B, 0x58, XK_F12},       {0x67, 0x47, XK_KP_Home},    {0x26, 0xE048, XK_Up},
        {0x25, 0xE04B, XK_Left},    {0x27, 0xE04D, XK_Right},    {0x28, 0xE050, XK_Down},
        {0x24, 0xE047, XK_Home},    {0x23, 0xE04F, XK_End},      {0x21, 0xE049, XK_Prior},
        {0x22, 0xE051, XK_Next},    {0x2D, 0xE052, XK_Insert},   {0x2E, 0xE053, XK_Delete},
        {0xA3, 0xE01D, XK_Control_R}, {0xA5, 0xE038, XK_Alt_R},  {0x0D, 0xE01C, XK_KP_Enter},
        {0x6F, 0xE035, XK_KP_Divide}, {0x5B, 0xE05B, XK_Super_L}, {0x5C, 0xE05C, XK_Super_R},
        {0x5D, 0xE05D, XK_Menu},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(send(key("key_press", c.key_code, c.scan_code)));
        auto press = window.next_event(KeyPress);
        ASSERT_TRUE(press) << std::hex << c.scan_code;
        // Index 0 asks for the key's unshifted symbol, so the comparison does not depend on the
        // modifier state in the event.
        EXPECT_EQ(XLookupKeysym(&press->xkey, 0), c.expected) << std::hex << c.scan_code;

        // Each key is let go before the next case; otherwise Shift, Control, Alt or Super would
        // stay down for the cases that follow.
        ASSERT_TRUE(send(key("key_release", c.key_code, c.scan_code)));
        auto release = window.next_event(KeyRelease);
        ASSERT_TRUE(release) << std::hex << c.scan_code;
        // Comparing keycodes shows that the release names the same physical key as the press,
        // which matching symbols alone would not prove.
        EXPECT_EQ(release->xkey.keycode, press->xkey.keycode) << std::hex << c.scan_code;
    }

    // An unmapped scan code counts as success and is silently dropped, so a peer with an unusual
    // key gets no error back.
    auto unknown = send(key("key_press", 0x41, 0xE0FF));
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(window.pending_after_sync(), 0) << "a scan code without a key presses nothing";
}

TEST(X11InputBackend, ReportsAMissingDisplayOrXTestAndInjectsNothing) {
    {
        DisplayScope scope(":1999");
        auto injector = platform::make_x11_input_injector();
        auto position = injector->pointer_position();
        ASSERT_FALSE(position);
        EXPECT_EQ(position.error(), "cannot open X display \":1999\"");
        Status placed = injector->place_pointer(1, 1);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error(), "cannot open X display \":1999\"");
    }

    Xvfb server("320x200x24", {"-extension", "XTEST"});
    ASSERT_TRUE(server.running());
    DisplayScope scope(server.name());
    XWindow window(server.name(), 0, 0, 320, 200, ButtonPressMask | PointerMotionMask | KeyPressMask);
    ASSERT_TRUE(window.ok());
    window.focus();
    auto start = window.pointer();

    auto injector = platform::make_x11_input_injector();
    const std::string expected = "the X server of display \"" + server.name() + "\" has no XTEST extension";
    const Status outcomes[] = {
        injector->place_pointer(10, 10),
        injector->send_pointer({5, 5, platform::pointer_flag::move | platform::pointer_flag::left_down}),
        injector->send_key({0x41, 0x1E, platform::key_flag::scan_code}),
    };
    for (const Status& outcome : outcomes) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), expected);
    }
    EXPECT_EQ(window.pointer(), start);
    EXPECT_EQ(window.pending_after_sync(), 0);
}

}  // namespace
}  // namespace mirabeam

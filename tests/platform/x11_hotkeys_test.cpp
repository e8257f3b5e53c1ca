// The X11 hotkey service against real Xvfb servers, with keys typed through XTEST.
#include <gtest/gtest.h>

#include <thread>

#include "base/accelerator.h"
#include "platform/linux/backends.h"
#include "platform/hotkeys.h"
#include "support/main_loop.h"
#include "support/x_keyboard.h"
#include "support/xvfb.h"

namespace mirabeam {
namespace {

using testing::DisplayScope;
using testing::MainLoop;
using testing::XKeyboard;
using testing::Xvfb;

Accelerator parsed(const char* text) {
    auto accelerator = parse_accelerator(text);
    EXPECT_TRUE(accelerator) << text;
    return accelerator.value_or(Accelerator{});
}

struct X11Hotkeys : ::testing::Test {
    Xvfb server{"320x240x24"};
    DisplayScope scope{server.name()};
    XKeyboard keyboard{server.name()};
    MainLoop loop;
    std::unique_ptr<platform::HotkeyService> service = platform::make_x11_hotkey_service(loop.poster());

    int presses = 0;
    int sentinels = 0;

    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(keyboard.ok());
        // Presses are reported in the order they happen, so once this one has run, every
        // press typed before it has run as well.
        ASSERT_TRUE(service->register_hotkey(parsed("Super+Shift+Z"), [this] { ++sentinels; }));
    }

    platform::HotkeyService::Handler counter() {
        return [this] { ++presses; };
    }

    // Types the sentinel and runs the loop until its press has been handled.
    void settle() {
        int expected = sentinels + 1;
        keyboard.tap({XK_Super_L, XK_Shift_L}, XK_z);
        ASSERT_TRUE(loop.run_until([&] { return sentinels == expected; }));
    }
};

TEST_F(X11Hotkeys, EachKindOfKeyAndModifierIsGrabbed) {
    struct Case {
        const char* accelerator;
        std::initializer_list<KeySym> modifiers;
        KeySym key;
    };
    const Case cases[] = {
        {"Ctrl+Shift+X", {XK_Control_L, XK_Shift_L}, XK_x},
        {"CommandOrControl+Shift+C", {XK_Control_L, XK_Shift_L}, XK_c},
        {"Alt+F5", {XK_Alt_L}, XK_F5},
        {"Super+Space", {XK_Super_L}, XK_space},
        {"Ctrl+Alt+7", {XK_Control_L, XK_Alt_L}, XK_7},
        {"Shift+PageDown", {XK_Shift_L}, XK_Next},
        {"Ctrl+ArrowLeft", {XK_Control_L}, XK_Left},
        {"Ctrl+Minus", {XK_Control_L}, XK_minus},
        {"Ctrl+Plus", {XK_Control_L}, XK_equal},  // the key that carries + and =
        {"Ctrl+`", {XK_Control_L}, XK_grave},
        {"Alt+Enter", {XK_Alt_L}, XK_Return},
        {"F8", {}, XK_F8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerator);
        int before = presses;
        ASSERT_TRUE(service->register_hotkey(parsed(c.accelerator), counter()));
        keyboard.tap(c.modifiers, c.key);
        ASSERT_TRUE(loop.run_until([&] { return presses == before + 1; }));
    }
}

TEST_F(X11Hotkeys, EveryPressRunsTheHandlerOnceOnTheMainThread) {
    std::thread::id ran_on;
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), [&] {
        ++presses;
        ran_on = std::this_thread::get_id();
    }));

    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    settle();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    settle();
    EXPECT_EQ(presses, 3);
}

TEST_F(X11Hotkeys, ReleasesRepeatsAndOtherModifiersDoNothing) {
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));

    // A release alone.
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Shift_L);
    keyboard.release(XK_x);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Control_L);
    settle();
    EXPECT_EQ(presses, 0);

    // The same key with fewer or more modifiers.
    keyboard.tap({XK_Control_L}, XK_x);
    keyboard.tap({XK_Control_L, XK_Shift_L, XK_Alt_L}, XK_x);
    settle();
    EXPECT_EQ(presses, 0);

    // A held combination: the server repeats the press every 5 ms; only the first one
    // counts. (A slower machine sees fewer repeats, never more presses.)
    ASSERT_TRUE(XkbSetAutoRepeatRate(keyboard.display(), XkbUseCoreKbd, 5, 5));
    keyboard.press(XK_Control_L);
    keyboard.press(XK_Shift_L);
    keyboard.press(XK_x);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    keyboard.release(XK_x);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Control_L);
    settle();
    EXPECT_EQ(presses, 1);
}

TEST_F(X11Hotkeys, WorksWithCapsLockAndNumLockOn) {
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    struct Case {
        const char* label;
        std::vector<KeySym> locks;
    };
    const Case cases[] = {{"caps lock", {XK_Caps_Lock}}, {"num lock", {XK_Num_Lock}}, {"both", {XK_Caps_Lock, XK_Num_Lock}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (KeySym lock : c.locks) keyboard.toggle(lock);
        ASSERT_NE(keyboard.locked_modifiers(), 0u) << "the lock is on";
        int before = presses;
        keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
        ASSERT_TRUE(loop.run_until([&] { return presses == before + 1; }));
        for (KeySym lock : c.locks) keyboard.toggle(lock);
        ASSERT_EQ(keyboard.locked_modifiers(), 0u) << "the lock is off again";
    }
}

TEST_F(X11Hotkeys, ACombinationHeldElsewhereIsRefused) {
    XKeyboard other(server.name());
    ASSERT_TRUE(other.ok());
    ASSERT_EQ(other.grab(ControlMask | ShiftMask, XK_x), 0);

    EXPECT_FALSE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    // Held only with Num Lock on: the grab for that lock state is refused all the same.
    XKeyboard third(server.name());
    ASSERT_EQ(third.grab(ControlMask | ShiftMask | Mod2Mask, XK_c), 0);
    EXPECT_FALSE(service->register_hotkey(parsed("Ctrl+Shift+C"), counter()));

    // The partly granted grabs were given back: the other lock states are free.
    XKeyboard fourth(server.name());
    EXPECT_EQ(fourth.grab(ControlMask | ShiftMask, XK_c), 0);

    // Once the other program lets go, the combination can be had.
    XUngrabKey(other.display(), other.code(XK_x), ControlMask | ShiftMask, DefaultRootWindow(other.display()));
    XSync(other.display(), False);
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    ASSERT_TRUE(loop.run_until([&] { return presses == 1; }));
}

TEST_F(X11Hotkeys, TheSameCombinationTwiceIsRefused) {
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    EXPECT_FALSE(service->register_hotkey(parsed("Control+shift+x"), [this] { presses += 100; }));
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    settle();
    EXPECT_EQ(presses, 1);
}

TEST_F(X11Hotkeys, UnregisterAllReleasesEveryGrab) {
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    ASSERT_TRUE(service->unregister_all());

    // Free for another program, in every lock state, and its presses go there.
    XKeyboard other(server.name());
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        EXPECT_EQ(other.grab(ControlMask | ShiftMask | locks, XK_x), 0) << "locks " << locks;
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    auto press = other.next_grabbed_press();
    ASSERT_TRUE(press);
    EXPECT_EQ(press->keycode, other.code(XK_x));

    // The sentinel went too; registering works again afterwards.
    ASSERT_TRUE(service->register_hotkey(parsed("Super+Shift+Z"), [this] { ++sentinels; }));
    settle();
    EXPECT_EQ(presses, 0);
}

TEST_F(X11Hotkeys, APressNotYetHandledIsDroppedByUnregisterAll) {
    ASSERT_TRUE(service->register_hotkey(parsed("Ctrl+Shift+X"), counter()));
    keyboard.tap({XK_Control_L, XK_Shift_L}, XK_x);
    ASSERT_TRUE(loop.wait_for_posted());  // reported, not yet run

    ASSERT_TRUE(service->unregister_all());
    ASSERT_TRUE(service->register_hotkey(parsed("Super+Shift+Z"), [this] { ++sentinels; }));
    settle();
    EXPECT_EQ(presses, 0);
}

TEST(X11HotkeysWithoutServer, RegistrationFails) {
    DisplayScope scope(":254");  // nobody serves this display
    MainLoop loop;
    auto service = platform::make_x11_hotkey_service(loop.poster());
    auto registered = service->register_hotkey(Accelerator{modifier::ctrl, Key::X}, [] {});
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().find(":254"), std::string::npos) << registered.error();
    EXPECT_TRUE(service->unregister_all()) << "nothing to remove";
}

}  // namespace
}  // namespace mirabeam

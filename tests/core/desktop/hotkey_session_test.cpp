// The start and stop hotkeys end to end: keys typed on an Xvfb server reach the X11
// hotkey service, whose handlers run real commands on the in-memory network on the test's
// main loop.
#include "support/session_fixture.h"

#include "core/desktop/shortcuts.h"
#include "platform/linux/backends.h"
#include "platform/hotkeys.h"
#include "support/main_loop.h"
#include "support/x_keyboard.h"
#include "support/xvfb.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

// The array behind an initializer_list lives as long as the list object it initialises, here for
// the whole program, so the constant can be handed to each tap.
const std::initializer_list<KeySym> kCtrlShift = {XK_Control_L, XK_Shift_L};

class HotkeySession : public SessionTest {
protected:
    Xvfb server{"320x240x24"};
    DisplayScope scope{server.name()};
    XKeyboard keyboard{server.name()};
    MainLoop loop;
    std::unique_ptr<platform::HotkeyService> service = platform::make_x11_hotkey_service(loop.poster());

    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(keyboard.ok());
        ctx.hotkeys = service.get();
    }

    // Runs the loop until the event has been seen exactly count times in the whole test, not since
    // the last call. With equality, an event that is emitted twice at once overshoots and the wait
    // fails.
    bool handled(const std::string& event, std::size_t count) {
        return loop.run_until([&] { return count_events(event) == count; });
    }

    std::vector<std::string> registered_lines() const {
        std::vector<std::string> lines;
        // Cuts off whatever precedes the level, so that lines compare as fixed text. A matching
        // line needs " INFO " in it, as substr throws when find comes back with npos.
        for (const auto& line : log())
            if (line.find("Registered hotkey") != std::string::npos) lines.push_back(line.substr(line.find(" INFO ")));
        return lines;
    }

    std::vector<std::string> warned_lines() const {
        std::vector<std::string> lines;
        for (const auto& line : log())
            if (auto at = line.find(" WARN "); at != std::string::npos) lines.push_back(line.substr(at));
        return lines;
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& event : shell.events()) names.push_back(event.name);
        return names;
    }

    // Whether another program could take the combination now.
    bool free_elsewhere(unsigned modifiers, KeySym key) {
        // Needs a connection of its own: in X11 a key grab conflicts with grabs of other clients,
        // not with those of the same client.
        XKeyboard other(server.name());
        return other.ok() && other.grab(modifiers, key) == 0;
    }
};

TEST_F(HotkeySession, StopHotkeyStopsTheRunningCast) {
    shortcuts::register_hotkeys(ctx);
    EXPECT_EQ(registered_lines(), (std::vector<std::string>{" INFO mirabeam_lib::shortcuts: Registered hotkey: Ctrl+Shift+C",
                                                            " INFO mirabeam_lib::shortcuts: Registered hotkey: Ctrl+Shift+X"}));

    Peer receiver{host};
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", receiver.port}}));
    // Waits for a first datagram, because silence after the stop would prove nothing if the cast
    // had never sent.
    ASSERT_TRUE(receiver.receive_one()) << "the cast is running";

    keyboard.tap(kCtrlShift, XK_x);
    ASSERT_TRUE(handled("hotkey-stop", 1));
    // The order shows how the handler works: it stops the cast first and emits its own event last.
    // Once hotkey-stop has arrived, the cast is already inactive.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"cast-started", "cast-stopped", "hotkey-stop"}));
    EXPECT_EQ(shell.events_named("hotkey-stop").at(0).payload, Json(nullptr));
    EXPECT_EQ(run("get_cast_status").value()["active"], false);
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Cast stopped"));
    receiver.receive_all(200ms);  // whatever was in flight before the stop
    EXPECT_TRUE(receiver.receive_all(300ms).empty()) << "no datagram after the stop";

    // Nothing to stop any more: only the event.
    keyboard.tap(kCtrlShift, XK_x);
    ASSERT_TRUE(handled("hotkey-stop", 2));
    EXPECT_EQ(count_events("cast-stopped"), 1u);
}

TEST_F(HotkeySession, StartHotkeyStartsDiscovery) {
    shortcuts::register_hotkeys(ctx);
    // Gives discovery something to find, so that devices-updated arrives with one device.
    ASSERT_TRUE(run("start_receiver"));

    keyboard.tap(kCtrlShift, XK_c);
    ASSERT_TRUE(handled("hotkey-start", 1));
    EXPECT_EQ(shell.events_named("hotkey-start").at(0).payload, Json(nullptr));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::cast: Discovery started"));
    EXPECT_EQ(run("discover_devices").error(), "设备发现已在运行");
    ASSERT_TRUE(eventually([&] { return count_events("devices-updated") >= 1; })) << "the receiver was found";
    EXPECT_EQ(run("get_discovered_devices").value().size(), 1u);

    // Discovery already runs: only the event.
    keyboard.tap(kCtrlShift, XK_c);
    ASSERT_TRUE(handled("hotkey-start", 2));
}

TEST_F(HotkeySession, OnlyTheHotkeysThatParseAndRegisterExist) {
    struct Case {
        const char* label;
        const char* start;
        const char* stop;
        std::vector<std::string> registered;
        KeySym dead;  // typed first, does nothing
        KeySym live;  // typed second, emits the event
        const char* live_event;
        const char* dead_event;
        std::vector<std::string> warned;  // the skipped text, named with the reason
    };
    const std::string prefix = " INFO mirabeam_lib::shortcuts: Registered hotkey: ";
    const std::string skipped = " WARN mirabeam_lib::shortcuts: Hotkey not registered: ";
    const Case cases[] = {
        {"empty start text", "", "Ctrl+Shift+X", {prefix + "Ctrl+Shift+X"}, XK_c, XK_x, "hotkey-stop", "hotkey-start",
         {}},
        {"unknown key name", "Ctrl+Shift+Hyper", "Ctrl+Shift+X", {prefix + "Ctrl+Shift+X"}, XK_c, XK_x, "hotkey-stop",
         "hotkey-start", {skipped + "\"Ctrl+Shift+Hyper\" (not a key combination)"}},
        {"stop without a key", "Ctrl+Shift+C", "Ctrl+Shift", {prefix + "Ctrl+Shift+C"}, XK_x, XK_c, "hotkey-start",
         "hotkey-stop", {skipped + "\"Ctrl+Shift\" (not a key combination)"}},
        {"both the same", "Ctrl+Shift+X", "ctrl+shift+x", {prefix + "Ctrl+Shift+X"}, XK_c, XK_x, "hotkey-start",
         "hotkey-stop", {skipped + "\"ctrl+shift+x\" (the key combination is already registered)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        shortcuts::unregister_all_hotkeys(ctx);
        log_start = log_size();
        std::size_t live_before = count_events(c.live_event), dead_before = count_events(c.dead_event);
        state.current_config.with([&](AppConfig& config) {
            config.general.hotkey_start = c.start;
            config.general.hotkey_stop = c.stop;
        });

        shortcuts::register_hotkeys(ctx);
        EXPECT_EQ(registered_lines(), c.registered);
        EXPECT_EQ(warned_lines(), c.warned);

        keyboard.tap(kCtrlShift, c.dead);
        keyboard.tap(kCtrlShift, c.live);
        ASSERT_TRUE(handled(c.live_event, live_before + 1));
        EXPECT_EQ(count_events(c.dead_event), dead_before);
    }
}

TEST_F(HotkeySession, SavingANewStopAcceleratorMovesTheHotkey) {
    shortcuts::register_hotkeys(ctx);
    // Default settings apart from the stop hotkey, so the start hotkey remains Ctrl+Shift+C, which
    // is typed below.
    AppConfig config;
    config.general.hotkey_stop = "Alt+F9";
    ASSERT_TRUE(run("save_settings", {{"config", to_json(config)}}));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::shortcuts: All shortcuts unregistered"));
    EXPECT_TRUE(logged(" INFO mirabeam_lib::shortcuts: Registered hotkey: Alt+F9"));

    Peer receiver{host};
    // A running cast makes it visible if the old combination still stopped anything.
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", receiver.port}}));

    // The old combination is dead at once (the start hotkey, typed after it, shows that
    // its press has been handled) and free for other programs.
    keyboard.tap(kCtrlShift, XK_x);
    keyboard.tap(kCtrlShift, XK_c);
    ASSERT_TRUE(handled("hotkey-start", 1));
    EXPECT_EQ(count_events("hotkey-stop"), 0u);
    EXPECT_EQ(count_events("cast-stopped"), 0u);
    EXPECT_TRUE(free_elsewhere(ControlMask | ShiftMask, XK_x));

    keyboard.tap({XK_Alt_L}, XK_F9);
    ASSERT_TRUE(handled("hotkey-stop", 1));
    EXPECT_EQ(count_events("cast-stopped"), 1u);
}

TEST_F(HotkeySession, StartUpRegistersAndExitRemovesTheHotkeys) {
    ASSERT_TRUE(run_startup_hook(ctx));
    EXPECT_EQ(registered_lines().size(), 2u);
    // Shows that the grab is really held, without which the same check after the exit would mean
    // nothing.
    EXPECT_FALSE(free_elsewhere(ControlMask | ShiftMask, XK_x));
    keyboard.tap(kCtrlShift, XK_x);
    ASSERT_TRUE(handled("hotkey-stop", 1));

    run_exit_handler(ctx);
    EXPECT_TRUE(logged(" INFO mirabeam_lib::shortcuts: All shortcuts unregistered"));
    // The service and its display connection still exist at this point, so the combinations are
    // free because the exit handler released them.
    EXPECT_TRUE(free_elsewhere(ControlMask | ShiftMask, XK_x));
    EXPECT_TRUE(free_elsewhere(ControlMask | ShiftMask, XK_c));
}

}  // namespace
}  // namespace mirabeam::testing

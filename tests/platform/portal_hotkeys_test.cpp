// The Wayland hotkey service against a desktop portal on a private session bus: a fake
// GlobalShortcuts portal (fake_global_shortcuts.py) records what it is asked and sends the
// desktop's presses; the service's handlers run real commands on the test's main loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/desktop/shortcuts.h"
#include "platform/hotkeys.h"
#include "platform/linux/backends.h"
#include "support/main_loop.h"
#include "support/session_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

#ifndef FAKE_PORTAL_SCRIPT
#error "FAKE_PORTAL_SCRIPT must name fake_global_shortcuts.py"
#endif

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

// A bus daemon of the test's own, which activates nothing: a portal exists only when the
// test starts one.
class PrivateBus {
public:
    PrivateBus() {
        write_file(dir_ / "bus.conf",
                   "<busconfig><type>session</type><listen>unix:dir=" + dir_.path().string() +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                       "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                                 "--nofork", "--print-address=1"});
        address_ = daemon_->read_line().value_or("");
    }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::optional<Subprocess> daemon_;
    std::string address_;
};

class FakePortal {
public:
    explicit FakePortal(const std::string& address, bool with_shortcuts = true) {
        std::vector<std::string> argv{"/usr/bin/python3", FAKE_PORTAL_SCRIPT};
        if (!with_shortcuts) argv.push_back("--without-global-shortcuts");
        process_.emplace(argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address}});
        ready_ = process_->read_line() == "ready";
    }
    bool ready() const { return ready_; }
    std::string errors() { return process_->stderr_text(); }

    // The next record; null when none comes.
    Json next() {
        auto line = process_->read_line();
        return line ? Json::parse(*line) : Json(nullptr);
    }
    // Sends a press or release and waits until it is out on the bus.
    Json act(const std::string& what, const std::string& session, const std::string& id) {
        process_->write_line(what + " " + session + " " + id);
        return next();
    }

private:
    std::optional<Subprocess> process_;
    bool ready_ = false;
};

class PortalHotkeys : public SessionTest {
protected:
    PrivateBus bus;
    MainLoop loop;
    std::optional<FakePortal> portal;
    std::unique_ptr<platform::HotkeyService> service;

    void start(bool with_portal, bool with_shortcuts = true) {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon gave no address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        if (with_portal) {
            portal.emplace(bus.address(), with_shortcuts);
            ASSERT_TRUE(portal->ready()) << portal->errors();
        }
        service = platform::make_portal_hotkey_service(loop.poster());
        ctx.hotkeys = service.get();
    }

    void TearDown() override {
        service.reset();
        SessionTest::TearDown();
    }

    // Runs what is posted to the main loop so far, as the shell's loop would next.
    void run_main_loop() {
        bool reached = false;
        loop.post([&] { reached = true; });
        ASSERT_TRUE(loop.run_until([&] { return reached; }));
    }

    bool handled(const std::string& event, std::size_t count) {
        return loop.run_until([&] { return count_events(event) == count; });
    }

    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : log())
            if (line.find(text) != std::string::npos) {
                std::string rest = line.substr(line.find(' '));  // without the time stamp
                found.push_back(rest.substr(rest.find_first_not_of(' ')));
            }
        return found;
    }
};

// The start and stop hotkeys of one registration pass, as the desktop is asked to bind them.
const Json kDefaultSet = Json::array({
    Json::array({"CTRL+SHIFT+c", {{"description", "Mirabeam: Ctrl+Shift+C"}, {"preferred_trigger", "CTRL+SHIFT+c"}}}),
    Json::array({"CTRL+SHIFT+x", {{"description", "Mirabeam: Ctrl+Shift+X"}, {"preferred_trigger", "CTRL+SHIFT+x"}}}),
});

TEST_F(PortalHotkeys, PressesOfTheBoundSessionRunTheirCommandsOnceAndReleasesNothing) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    EXPECT_EQ(run("get_hotkey_support").value(), (Json{{"available", true}, {"reason", ""}}));

    shortcuts::register_hotkeys(ctx);
    EXPECT_EQ(lines_with("Registered hotkey").size(), 2u);
    run_main_loop();

    // One session, one binding for the whole set: the desktop asks the user once.
    Json created = portal->next();
    ASSERT_EQ(created["call"], "CreateSession") << created.dump();
    const std::string session = created["session"];
    Json bound = portal->next();
    ASSERT_EQ(bound["call"], "BindShortcuts") << bound.dump();
    EXPECT_EQ(bound["session"], session);
    EXPECT_EQ(bound["parent_window"], "");
    EXPECT_EQ(bound["shortcuts"], kDefaultSet);

    ASSERT_EQ(portal->act("activate", session, "CTRL+SHIFT+x")["sent"], "Activated");
    ASSERT_TRUE(handled("hotkey-stop", 1));
    // A release, then a press of the other: only the press is reported, in its order.
    ASSERT_EQ(portal->act("deactivate", session, "CTRL+SHIFT+x")["sent"], "Deactivated");
    ASSERT_EQ(portal->act("activate", session, "CTRL+SHIFT+c")["sent"], "Activated");
    ASSERT_TRUE(handled("hotkey-start", 1));
    run_main_loop();
    EXPECT_EQ(count_events("hotkey-stop"), 1u);

    // A save registers anew: the old session closes and the set is bound in a new one,
    // whose presses alone count.
    shortcuts::unregister_all_hotkeys(ctx);
    shortcuts::register_hotkeys(ctx);
    run_main_loop();
    EXPECT_EQ(portal->next(), (Json{{"call", "Close"}, {"session", session}}));
    Json recreated = portal->next();
    ASSERT_EQ(recreated["call"], "CreateSession") << recreated.dump();
    const std::string second = recreated["session"];
    EXPECT_NE(second, session);
    Json rebound = portal->next();
    EXPECT_EQ(rebound["session"], second);
    EXPECT_EQ(rebound["shortcuts"], kDefaultSet);

    ASSERT_EQ(portal->act("activate", session, "CTRL+SHIFT+c")["sent"], "Activated");
    ASSERT_EQ(portal->act("activate", second, "CTRL+SHIFT+x")["sent"], "Activated");
    ASSERT_TRUE(handled("hotkey-stop", 2));
    run_main_loop();
    EXPECT_EQ(count_events("hotkey-start"), 1u);

    // A press reported but not run yet when the hotkeys are removed is dropped; the
    // session is closed.
    ASSERT_EQ(portal->act("activate", second, "CTRL+SHIFT+c")["sent"], "Activated");
    ASSERT_TRUE(loop.wait_for_posted());
    shortcuts::unregister_all_hotkeys(ctx);
    run_main_loop();
    EXPECT_EQ(count_events("hotkey-start"), 1u);
    EXPECT_EQ(portal->next(), (Json{{"call", "Close"}, {"session", second}}));
    EXPECT_TRUE(lines_with("WARN").empty());
}

TEST_F(PortalHotkeys, TriggersAreAskedInTheShortcutsFormatAndACombinationOnlyOnce) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    struct Case {
        const char* accelerator;
        const char* trigger;
        const char* description;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Shift+C", "CTRL+SHIFT+c", "Mirabeam: Ctrl+Shift+C"},
        {"Alt+F5", "ALT+F5", "Mirabeam: Alt+F5"},
        {"Super+Space", "LOGO+space", "Mirabeam: Super+space"},
        {"CmdOrCtrl+Alt+PageDown", "CTRL+ALT+Next", "Mirabeam: Ctrl+Alt+Next"},
        {"Shift+7", "SHIFT+7", "Mirabeam: Shift+7"},
        {"Ctrl+`", "CTRL+grave", "Mirabeam: Ctrl+grave"},
    };
    Json expected = Json::array();
    for (const auto& c : cases) {
        auto accelerator = parse_accelerator(c.accelerator);
        ASSERT_TRUE(accelerator) << c.accelerator;
        EXPECT_TRUE(service->register_hotkey(*accelerator, [] {})) << c.accelerator;
        expected.push_back(Json::array({c.trigger, {{"description", c.description}, {"preferred_trigger", c.trigger}}}));
    }
    Status again = service->register_hotkey(*parse_accelerator("Control+Shift+c"), [] {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the key combination is already registered");

    run_main_loop();
    EXPECT_EQ(portal->next()["call"], "CreateSession");
    EXPECT_EQ(portal->next()["shortcuts"], expected);
}

struct Unavailable {
    const char* name;
    bool with_portal;
    const char* reason;
};

class PortalHotkeysUnavailable : public PortalHotkeys, public ::testing::WithParamInterface<Unavailable> {};

TEST_P(PortalHotkeysUnavailable, RegistrationsFailAndTheLogSaysWhyOnce) {
    const Unavailable& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.with_portal, false));

    // The start-up pass, then two saves.
    for (int pass = 0; pass < 3; ++pass) {
        shortcuts::unregister_all_hotkeys(ctx);
        shortcuts::register_hotkeys(ctx);
        run_main_loop();
    }
    EXPECT_EQ(lines_with("WARN"), (std::vector<std::string>{
                                      std::string("WARN mirabeam_lib::shortcuts: Global hotkeys are unavailable on this "
                                                  "desktop: ") + c.reason}));
    EXPECT_TRUE(lines_with("Registered hotkey").empty());

    Status registered = service->register_hotkey(*parse_accelerator("Ctrl+Shift+C"), [] {});
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.reason);
    EXPECT_EQ(run("get_hotkey_support").value(), (Json{{"available", false}, {"reason", c.reason}}));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, PortalHotkeysUnavailable,
    ::testing::Values(
        Unavailable{"PortalWithoutGlobalShortcuts", true,
                    "the desktop portal has no global shortcuts (org.freedesktop.portal.GlobalShortcuts: No such "
                    "interface 'org.freedesktop.portal.GlobalShortcuts')"},
        Unavailable{"NoPortal", false,
                    "no desktop portal (org.freedesktop.portal.Desktop) runs on the session bus"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirabeam::testing

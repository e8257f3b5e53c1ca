// The tray menu and the hotkeys drive the sessions directly: through the fakes of the
// hotkey service and the tray, with the in-memory network behind them. Every step is checked by the
// fixture for events and joins made under a lock of the records.
#include "support/session_fixture.h"

#include "base/accelerator.h"
#include "core/desktop/tray.h"
#include "platform/fake/fake_hotkeys.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;

class DesktopSession : public SessionTest {
protected:
    FakeHotkeys hotkeys;

    void SetUp() override {
        SessionTest::SetUp();
        hotkeys.taken = {*parse_accelerator("Ctrl+Alt+Delete")};
        ctx.hotkeys = &hotkeys;
        shell.has_tray = true;
        ASSERT_TRUE(run_startup_hook(ctx));
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& event : shell.events()) names.push_back(event.name);
        return names;
    }
};

TEST_F(DesktopSession, TrayAndHotkeysRunTheSessions) {
    const Accelerator start = *parse_accelerator("Ctrl+Shift+C"), stop = *parse_accelerator("Ctrl+Shift+X");
    ASSERT_EQ(hotkeys.registered(), (std::vector<Accelerator>{start, stop}));

    handle_tray_item(ctx, "receiver");
    EXPECT_EQ(run("get_receiver_status").value(), true);
    ASSERT_TRUE(hotkeys.press(start));
    EXPECT_EQ(run("discover_devices").error(), "设备发现已在运行") << "the start hotkey started discovery";
    ASSERT_TRUE(eventually([&] { return run("get_discovered_devices").value().size() == 1; }));

    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 20000}}));
    handle_tray_item(ctx, "stop_cast");
    EXPECT_EQ(run("get_cast_status").value()["active"], false);
    ASSERT_TRUE(run("start_cast_manual", {{"ip", "127.0.0.1"}, {"port", 20000}}));
    ASSERT_TRUE(hotkeys.press(stop));
    EXPECT_EQ(run("get_cast_status").value()["active"], false);
    handle_tray_item(ctx, "receiver");
    EXPECT_EQ(run("get_receiver_status").value(), false);

    std::vector<std::string> names = event_names();
    std::erase_if(names, [](const std::string& name) { return name == "devices-updated" || name == "receiver-frame"; });
    EXPECT_EQ(names, (std::vector<std::string>{"theme-changed", "receiver-started", "hotkey-start", "cast-started",
                                               "cast-stopped", "cast-started", "cast-stopped", "hotkey-stop",
                                               "receiver-stopped"}));
}

TEST_F(DesktopSession, ATakenCombinationIsSkippedAndSavingMovesTheHotkeys) {
    AppConfig config = state.current_config.get();
    config.general.hotkey_start = "Ctrl+Alt+Delete";  // held by another program
    config.general.hotkey_stop = "Ctrl+Alt+S";
    ASSERT_TRUE(run("save_settings", {{"config", to_json(config)}}));
    EXPECT_EQ(hotkeys.registered(), (std::vector<Accelerator>{*parse_accelerator("Ctrl+Alt+S")}));
    EXPECT_FALSE(hotkeys.press(*parse_accelerator("Ctrl+Shift+X"))) << "the old stop hotkey is gone";
}

// The fixture's lock check must see a fault when there is one. Every session keeps its
// state behind a RecordLock, as the records' fields do.
TEST_F(SessionTest, TheLockCheckSeesAnEventEmittedUnderALock) {
    RecordLock session_lock;
    {
        std::lock_guard lock(session_lock);
        shell.emit("cast-stopped");
    }
    state.devices.with([&](std::vector<DeviceInfo>&) { shell.window("main", WindowOp::Show); });
    EXPECT_EQ(shell.calls_under_a_lock(), 2);

    const std::uint64_t before = joins_under_a_lock();
    std::jthread idle([](std::stop_token) {});
    {
        std::lock_guard lock(session_lock);
        stop_and_join(std::move(idle));
    }
    EXPECT_EQ(joins_under_a_lock(), before + 1);

    // Put right, so that the fixture's own check passes.
    joins_under_a_lock_at_start = joins_under_a_lock();
    shell.reset_lock_faults();
}

}  // namespace
}  // namespace mirabeam::testing

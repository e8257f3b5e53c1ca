// The tray menu and the hotkeys drive the sessions directly: through the fakes of the
// hotkey service and the tray, with the in-memory network behind them. Every step is checked by the
// fixture for events and joins made under a lock of the records.
#include "support/session_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "base/accelerator.h"
#include "core/desktop/shortcuts.h"
#include "core/desktop/tray.h"
#include "core/paths/paths.h"
#include "platform/fake/fake_hotkeys.h"
#include "platform/files.h"

namespace mirabeam::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The warnings among the given log lines, from their level on.
std::vector<std::string> warnings(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (auto at = line.find(" WARN "); at != std::string::npos) out.push_back(line.substr(at + 1));
    return out;
}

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

TEST_F(DesktopSession, HotkeyThatIsNotRegisteredIsNamedInOneWarning) {
    const std::string not_registered = "WARN mirabeam_lib::shortcuts: Hotkey not registered: ";
    const struct {
        const char* name;
        const char* start;
        const char* stop;
        std::vector<std::string> warned;
    } cases[] = {
        {"both register", "Ctrl+Shift+C", "Ctrl+Shift+X", {}},
        {"empty texts are no hotkeys", "", "", {}},
        {"unknown key name", "Ctrl+Shift+Hyper", "Ctrl+Shift+X",
         {not_registered + "\"Ctrl+Shift+Hyper\" (not a key combination)"}},
        {"modifiers without a key", "Ctrl+Shift+C", "Ctrl+Shift",
         {not_registered + "\"Ctrl+Shift\" (not a key combination)"}},
        {"held by another program", "Ctrl+Alt+Delete", "Ctrl+Shift+X",
         {not_registered + "\"Ctrl+Alt+Delete\" (the combination is held by another program)"}},
        {"both the same", "Ctrl+Shift+X", "ctrl+shift+x",
         {not_registered + "\"ctrl+shift+x\" (the combination is registered already)"}},
        {"neither", "Hyper", "Ctrl+Alt+Delete",
         {not_registered + "\"Hyper\" (not a key combination)",
          not_registered + "\"Ctrl+Alt+Delete\" (the combination is held by another program)"}},
    };
    for (const auto& c : cases) {
        shortcuts::unregister_all_hotkeys(ctx);
        state.current_config.with([&](AppConfig& config) {
            config.general.hotkey_start = c.start;
            config.general.hotkey_stop = c.stop;
        });
        log_start = log_size();
        shortcuts::register_hotkeys(ctx);
        EXPECT_EQ(warnings(log()), c.warned) << c.name;
    }
}

// A desktop that loses its hotkeys between the check and the registrations.
class HotkeysLostMeanwhile final : public platform::HotkeyService {
public:
    Status register_hotkey(const Accelerator&, Handler) override { return fail(kReason); }
    Status unregister_all() override { return {}; }
    std::string unavailable_reason() const override { return asked_++ ? kReason : ""; }

private:
    static constexpr const char* kReason = "the portal went away";
    mutable int asked_ = 0;
};

TEST_F(SessionTest, HotkeysLostWhileRegisteringAreToldOnceForTheDesktop) {
    HotkeysLostMeanwhile lost;
    ctx.hotkeys = &lost;
    shortcuts::register_hotkeys(ctx);
    shortcuts::register_hotkeys(ctx);
    EXPECT_EQ(warnings(log()), (std::vector<std::string>{"WARN mirabeam_lib::shortcuts: Global hotkeys are unavailable "
                                                         "on this desktop: the portal went away"}));
    ctx.hotkeys = nullptr;
}

// Start-up with every kind of configuration file that gives the defaults.
class ConfigurationLoad : public SessionTest {
protected:
    FakeHotkeys hotkeys;

    void SetUp() override {
        SessionTest::SetUp();
        ctx.hotkeys = &hotkeys;
    }

    std::string warning(const fs::path& file, const std::string& what) const {
        return "WARN mirabeam_lib: Configuration file " + platform::path_text(file) + " " + what +
               "; using the defaults";
    }
};

TEST_F(ConfigurationLoad, StartUpSaysOnceWhyTheDefaultsApply) {
    const fs::path file = config_file(paths);
    testing::write_file(file, "{\"general\": ");
    ASSERT_TRUE(run_startup_hook(ctx));
    const std::string reason = parse_app_config("{\"general\": ").error();
    EXPECT_EQ(warnings(log()), (std::vector<std::string>{warning(file, "is invalid (" + reason + ")")}));
    EXPECT_EQ(state.current_config.get(), AppConfig{});
}

TEST_F(ConfigurationLoad, EachFileThatGivesTheDefaultsSaysWhyInOneWarning) {
    const fs::path file = config_file(paths), folder = file.parent_path();
    const std::string wrong_shape = R"({"general":{},"cast":{},"vrn":{}})";
    std::string too_large = config_file_text(AppConfig{});
    too_large += std::string(1024 * 1024 + 1 - too_large.size(), ' ');
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string warned;  // empty: the file is missing, which is no fault
    } cases[] = {
        {"missing file", [] {}, ""},
        {"invalid JSON", [&] { testing::write_file(file, "{\"general\": "); },
         warning(file, "is invalid (" + parse_app_config("{\"general\": ").error() + ")")},
        {"valid JSON of the wrong shape", [&] { testing::write_file(file, wrong_shape); },
         warning(file, "is invalid (" + parse_app_config(wrong_shape).error() + ")")},
        {"not an object", [&] { testing::write_file(file, "[]"); },
         warning(file, "is invalid (" + parse_app_config("[]").error() + ")")},
        {"one byte over the cap", [&] { testing::write_file(file, too_large); },
         warning(file, "is too large (more than 1048576 bytes)")},
        {"a folder in its place", [&] { fs::create_directories(file); },
         warning(file, "is unreadable (Is a directory)")},
#ifndef _WIN32
        {"a file in place of its folder", [&] {
             fs::remove_all(folder);
             testing::write_file(folder, "not a folder");
         },
         warning(file, "is unreadable (Not a directory)")},
#endif
    };
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.arrange();
        log_start = log_size();
        EXPECT_EQ(load_config(paths), AppConfig{}) << c.name;
        EXPECT_EQ(warnings(log()), c.warned.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warned})
            << c.name;
    }
}

#ifndef _WIN32
// What only a POSIX system refuses: a file this user may not read (root may read any),
// and a shared fallback folder that others could have placed.
TEST_F(ConfigurationLoad, FileOrFolderTheSystemRefusesSaysWhyInOneWarning) {
    const fs::path file = config_file(paths);
    if (::geteuid() != 0) {
        testing::write_file(file, config_file_text(AppConfig{}));
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        EXPECT_EQ(load_config(paths), AppConfig{});
        EXPECT_EQ(warnings(log()), (std::vector<std::string>{warning(file, "is unreadable (Permission denied)")}));
    }

    paths.roaming.reset();  // the configuration then lives in the shared fallback folder
    const fs::path fallback = fallback_dir(paths);
    fs::create_directories(fallback);
    ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
    log_start = log_size();
    EXPECT_EQ(load_config(paths), AppConfig{});
    EXPECT_EQ(warnings(log()),
              (std::vector<std::string>{warning(config_file(paths), "is not read (refused " + fallback.string() +
                                                                        ": other users have access to it)")}));
}
#endif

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

// The XDG autostart entry, on its own and as saving the configuration switches it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "core/commands.h"
#include "core/sessions/sessions.h"
#include "core/app/config.h"
#include "core/paths/paths.h"
#include "platform/autostart.h"
#include "platform/linux/desktop_entry.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::FakePaths;
using testing::read_file;
using testing::RecordingShell;
using testing::TempDir;
using testing::write_file;

// Sets or clears an environment variable for one test.
class EnvScope {
public:
    // The old value is copied into saved_ before setenv or unsetenv runs, because either may
    // invalidate the pointer getenv returned. A nullopt value removes the variable, while an empty
    // string leaves it set but empty.
    EnvScope(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~EnvScope() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the scope; the string literals passed
    // here do.
    const char* name_;
    std::optional<std::string> saved_;
};

std::string this_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// The path goes between the quotes unescaped, so this matches only while the test binary's own
// path has none of the characters that DesktopEntry expects to be escaped.
std::string expected_entry() {
    return "[Desktop Entry]\nType=Application\nName=Mirabeam\nExec=\"" + this_executable() + "\"\n";
}

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscaped) {
    // The expected sides are raw strings, so their backslashes count as written. Two escapings
    // stack up: a quote first becomes \" and then \\", and a single backslash ends as four. A
    // newline or tab gets only the second, as \n or \t, and a percent sign is doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/mirabeam", R"("/usr/bin/mirabeam")"},
        {"/opt/My Apps/mirabeam", R"("/opt/My Apps/mirabeam")"},
        {"/opt/a\"b/mirabeam", R"("/opt/a\\"b/mirabeam")"},
        {"/opt/$HOME/mirabeam", R"("/opt/\\$HOME/mirabeam")"},
        {"/opt/a`b/mirabeam", R"("/opt/a\\`b/mirabeam")"},
        {"/opt/a\\b/mirabeam", R"("/opt/a\\\\b/mirabeam")"},
        {"/opt/100%/mirabeam", R"("/opt/100%%/mirabeam")"},
        {"/opt/a\nb/mirabeam", R"("/opt/a\nb/mirabeam")"},
        {"/opt/a\tb/mirabeam", R"("/opt/a\tb/mirabeam")"},
        {"/opt/it's;(x)&|<>~*?#/mirabeam", R"("/opt/it's;(x)&|<>~*?#/mirabeam")"},
        {"/opt/光影匣/mirabeam", R"("/opt/光影匣/mirabeam")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(platform::desktop_exec_argument(path), exec) << path;
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
    TempDir dir;
    EnvScope config("XDG_CONFIG_HOME", dir.path().string());
    fs::path entry = dir / "autostart" / "com.velmora.mirabeam.desktop";
    auto autostart = platform::make_autostart();

    EXPECT_FALSE(autostart->is_enabled().value());
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(read_file(entry), expected_entry());
    EXPECT_TRUE(autostart->is_enabled().value());
    ASSERT_TRUE(autostart->enable()) << "enabling twice is fine";
    EXPECT_EQ(read_file(entry), expected_entry());
    // Counts the folder's contents up to the default-constructed end iterator; 1 means the entry
    // is alone there after two writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart->is_enabled().value());
    EXPECT_TRUE(autostart->disable()) << "disabling without an entry is fine";
}

TEST(XdgAutostart, EntryLivesInTheUsersConfigurationFolder) {
    struct Case {
        const char* label;
        std::optional<std::string> xdg_config_home;  // relative to the test folder
        const char* expected_dir;                    // relative to the test folder
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME set", "xdg", "xdg/autostart"},
        {"XDG_CONFIG_HOME unset", std::nullopt, "home/.config/autostart"},
        {"XDG_CONFIG_HOME empty", "", "home/.config/autostart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // HOME is redirected in each case, so that a fallback to it stays inside the temporary
        // folder.
        EnvScope home("HOME", (dir / "home").string());
        std::optional<std::string> xdg;
        // An empty value is passed on as it is, because joining it to dir would name the temporary
        // folder itself. With nullopt, xdg stays empty and EnvScope unsets the variable.
        if (c.xdg_config_home) xdg = c.xdg_config_home->empty() ? "" : (dir / *c.xdg_config_home).string();
        EnvScope config("XDG_CONFIG_HOME", xdg);

        ASSERT_TRUE(platform::make_autostart()->enable());
        EXPECT_EQ(read_file(dir / c.expected_dir / "com.velmora.mirabeam.desktop"), expected_entry());
    }
}

// Started from an AppImage, the entry names the AppImage: the executable lies in its mount,
// which is gone at the next session. The variables alone, inherited by any program the
// AppImage starts, do not count.
TEST(XdgAutostart, FromAnAppImageTheEntryNamesTheAppImage) {
    TempDir dir;
    EnvScope config("XDG_CONFIG_HOME", dir.path().string());
    const fs::path appimage = dir / "Mirabeam-1.2.0-x86_64.AppImage";
    write_file(appimage, "an AppImage");
    const fs::path mount = fs::path(this_executable()).parent_path().parent_path();
    struct Case {
        const char* label;
        std::optional<std::string> appimage, appdir;
        std::string named;
    };
    const Case cases[] = {
        {"inside the AppImage's mount", appimage.string(), mount.string(), appimage.string()},
        {"the mount with a trailing slash", appimage.string(), mount.string() + "/", appimage.string()},
        {"another program's AppImage", appimage.string(), (dir / "elsewhere").string(), this_executable()},
        {"an AppImage that is no file", (dir / "gone.AppImage").string(), mount.string(), this_executable()},
        {"no APPDIR", appimage.string(), std::nullopt, this_executable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EnvScope image("APPIMAGE", c.appimage);
        EnvScope appdir("APPDIR", c.appdir);
        ASSERT_TRUE(platform::make_autostart()->enable());
        EXPECT_EQ(read_file(dir / "autostart" / "com.velmora.mirabeam.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Mirabeam\nExec=" + platform::desktop_exec_argument(c.named) +
                      "\n");
    }
}

TEST(XdgAutostart, FailuresAreReported) {
    TempDir dir;
    // A regular file where a folder is needed makes enable fail whatever the user's permissions,
    // even for root.
    write_file(dir / "file", "not a folder");
    EnvScope config("XDG_CONFIG_HOME", (dir / "file").string());
    auto autostart = platform::make_autostart();
    auto enabled = autostart->enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("os error"), std::string::npos) << enabled.error();
}

// save_settings with the system's autostart in place.
struct SaveSettingsAutostart : ::testing::Test {
    // The order of the members matters: dir comes first because the paths below are built from it,
    // and it is destroyed last.
    TempDir dir;
    EnvScope config_home{"XDG_CONFIG_HOME", (dir / "xdg").string()};
    FakePaths paths{dir / "app"};
    RecordingShell shell;
    AppState state;
    Sessions sessions;
    std::unique_ptr<platform::Autostart> autostart = platform::make_autostart();
    AppContext ctx = make_context();
    fs::path entry = dir / "xdg" / "autostart" / "com.velmora.mirabeam.desktop";

    // Runs from ctx's own initializer, so it may use only members declared above ctx. The context
    // borrows the raw autostart pointer, which the fixture keeps owning.
    AppContext make_context() {
        AppContext c{shell, state, paths, sessions};
        c.autostart = autostart.get();
        return c;
    }

    // Goes through dispatch with the configuration as JSON, with auto_start the one field set by
    // the test.
    CommandResult save(bool auto_start) {
        AppConfig config;
        config.general.auto_start = auto_start;
        return dispatch(ctx, "save_settings", {{"config", to_json(config)}});
    }
};

TEST_F(SaveSettingsAutostart, SavingSwitchesTheEntry) {
    ASSERT_TRUE(save(true));
    EXPECT_EQ(read_file(entry), expected_entry());
    ASSERT_TRUE(save(true));
    EXPECT_TRUE(fs::exists(entry));
    ASSERT_TRUE(save(false));
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(save(false));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(SaveSettingsAutostart, AFailedSaveLeavesTheEntryAlone) {
    // config.json is a folder, then a read-only file: the file cannot be written.
    fs::create_directories(config_dir(paths) / "config.json");
    // The entry must not appear when the configuration could not be stored.
    EXPECT_FALSE(save(true));
    EXPECT_FALSE(fs::exists(entry));

    fs::remove(config_dir(paths) / "config.json");
    // Brings the entry into being, so that the next failure has something to lose.
    ASSERT_TRUE(save(true));
    ::chmod((config_dir(paths) / "config.json").c_str(), 0444);
    EXPECT_FALSE(save(false));
    EXPECT_TRUE(fs::exists(entry)) << "still enabled";
}

TEST_F(SaveSettingsAutostart, AnAutostartFailureDoesNotFailTheSave) {
    // Blocks only the autostart folder; the application's own files go under dir / "app" and can
    // still be written.
    write_file(dir / "xdg", "not a folder");
    ASSERT_TRUE(save(true));
    EXPECT_EQ(shell.events_named("settings-saved").size(), 1u);
}

}  // namespace
}  // namespace mirabeam

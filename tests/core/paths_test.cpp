// Portable mode and the data directories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app/config.h"
#include "core/app/paths.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::FakePaths;
using testing::TempDir;

// Every row checks three answers together: the portable folder, the config folder that follows it,
// and the log folder that stays where it is.
TEST(PortableDataDir, EntriesNextToTheExecutable) {
    struct Case {
        const char* name;
        bool mode_file, mode_dir, data_file, data_dir;
        const char* expected;  // relative to the executable's directory; null for none
    };
    // Files and directories of the same name count alike, and portable.mode is preferred to data
    // when both exist.
    const Case cases[] = {
        {"neither", false, false, false, false, nullptr},
        {"portable.mode file", true, false, false, false, "."},
        {"portable.mode directory", false, true, false, false, "."},
        {"data directory", false, false, false, true, "data"},
        {"data file", false, false, true, false, "data"},
        {"both: portable.mode wins", true, false, false, true, "."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakePaths paths(dir.path());
        fs::path exe = *paths.exe_dir;
        if (c.mode_file) testing::write_file(exe / "portable.mode", "");
        if (c.mode_dir) fs::create_directory(exe / "portable.mode");
        if (c.data_file) testing::write_file(exe / "data", "");
        if (c.data_dir) fs::create_directory(exe / "data");

        auto found = portable_data_dir(paths);
        // Without an entry there is no portable folder, and the config goes to the application's
        // folder below roaming.
        if (!c.expected) {
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(config_dir(paths), dir / "roaming" / "com.velmora.mirabeam") << c.name;
        } else {
            // Paths compare by their text, so exe / "." would not equal exe; the "." row therefore
            // uses exe unchanged.
            fs::path want = std::string(c.expected) == "." ? exe : exe / c.expected;
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found, want) << c.name;
            EXPECT_EQ(config_dir(paths), want) << c.name;
        }
        // Portable mode never moves the log.
        EXPECT_EQ(log_dir(paths), dir / "local" / "com.velmora.mirabeam" / "logs") << c.name;
    }
}

TEST(PortableDataDir, UnknownExecutableMeansNoPortableMode) {
    TempDir dir;
    FakePaths paths(dir.path());
    testing::write_file(*paths.exe_dir / "portable.mode", "");
    // Reset after the marker is written, since its location comes from exe_dir. The marker alone
    // must not switch portable mode on.
    paths.exe_dir.reset();
    EXPECT_FALSE(portable_data_dir(paths));
}

TEST(DataDirs, FallBackToTheTemporaryDirectory) {
    TempDir dir;
    FakePaths paths(dir.path());
    // Both bases have to go: config_dir depends on roaming and log_dir on local. Each then falls
    // back to the same folder, without a logs level.
    paths.roaming.reset();
    paths.local.reset();
    EXPECT_EQ(config_dir(paths), dir / "temp" / "Mirabeam");
    EXPECT_EQ(log_dir(paths), dir / "temp" / "Mirabeam");
}

TEST(DataDirs, PortableWebViewProfile) {
    TempDir dir;
    FakePaths paths(dir.path());
    ::unsetenv("WEBVIEW2_USER_DATA_FOLDER");
    // With neither entry beside the executable, the call returns nothing and must leave the
    // variable unset.
    EXPECT_FALSE(prepare_portable_webview(paths));
    EXPECT_EQ(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);

    // Creating data is what turns portable mode on between the two calls; the webview folder
    // inside it is then made by the second call.
    fs::create_directory(*paths.exe_dir / "data");
    auto webview = prepare_portable_webview(paths);
    ASSERT_TRUE(webview);
    EXPECT_TRUE(fs::is_directory(*paths.exe_dir / "data" / "webview"));
    EXPECT_EQ(std::string(std::getenv("WEBVIEW2_USER_DATA_FOLDER")), (*paths.exe_dir / "data" / "webview").string());
    ::unsetenv("WEBVIEW2_USER_DATA_FOLDER");
}

TEST(DataDirs, SystemPathsFollowXdgVariables) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    const auto& paths = platform::system_paths();
    EXPECT_EQ(paths.roaming_data_dir(), dir / "cfg");
    // The relative value is passed over, so the answer is HOME plus .local/share and not a path
    // that depends on the working directory.
    EXPECT_EQ(paths.local_data_dir(), dir / ".local/share");
    ::unsetenv("XDG_CONFIG_HOME");
    // The same object notices that the variable is gone, so nothing is cached from the first call.
    EXPECT_EQ(paths.roaming_data_dir(), dir / ".config");
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(paths.executable_dir());
    // Holds when a file named core_tests lies in the reported directory, so renaming the test
    // program means changing this name too.
    EXPECT_TRUE(fs::exists(*paths.executable_dir() / "core_tests"));
}

}  // namespace
}  // namespace mirabeam

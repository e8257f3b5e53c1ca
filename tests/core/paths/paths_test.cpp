// Portable mode and the data directories.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>

#include "core/app/config.h"
#include "core/paths/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::FakePaths;
using testing::TempDir;

// Each row gets a fresh directory tree, so entries made for one row can't affect the next.
// portable_data_dir decides from what lies beside the executable, and config_dir has to agree with
// it in both outcomes.
TEST(PortableDataDir, EntriesNextToTheExecutable) {
    struct Case {
        const char* name;
        // mode_file and mode_dir would create the same name, as would data_file and data_dir, so a
        // row sets at most one of each pair.
        bool mode_file, mode_dir, data_file, data_dir;
        const char* expected;  // relative to the executable's directory; null for none
    };
    // The kind of entry doesn't matter, just that the name exists: a plain file called data
    // selects exe/data exactly as a directory does. The last row fixes the precedence when both
    // names are present.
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
        // The fake must supply a directory that exists already, because create_directory below
        // makes one level and not its parents.
        fs::path exe = *paths.exe_dir;
        if (c.mode_file) testing::write_file(exe / "portable.mode", "");
        if (c.mode_dir) fs::create_directory(exe / "portable.mode");
        if (c.data_file) testing::write_file(exe / "data", "");
        if (c.data_dir) fs::create_directory(exe / "data");

        auto found = portable_data_dir(paths);
        if (!c.expected) {
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(config_dir(paths), dir / "roaming" / "com.velmora.mirabeam") << c.name;
        } else {
            // Path equality is lexical: /x/. and /x name the same folder but compare unequal, so
            // "." is turned into exe itself instead of being appended.
            fs::path want = std::string(c.expected) == "." ? exe : exe / c.expected;
            // This is an assertion because the next line dereferences found; a failure ends the
            // test and skips the remaining rows.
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
    // The marker file is written through exe_dir, so the reset has to come second. With the marker
    // in place, the missing directory is the one thing that can explain the empty result.
    paths.exe_dir.reset();
    EXPECT_FALSE(portable_data_dir(paths));
}

#ifndef _WIN32
// The fallback folder below the shared temporary folder, and what may already be there,
// are matters of a system with user ids and permission bits.
TEST(DataDirs, FallBackToThisUsersFolderInTheTemporaryDirectory) {
    TempDir dir;
    FakePaths paths(dir.path());
    // config_dir normally builds on roaming and log_dir on local. With both gone they meet in a
    // single folder, and the log gets no logs subfolder there.
    paths.roaming.reset();
    paths.local.reset();
    // The effective user id keeps users of a shared temporary folder apart: id 1000 gives
    // Mirabeam-1000.
    const fs::path own = dir / "temp" / ("Mirabeam-" + std::to_string(::geteuid()));
    EXPECT_EQ(config_dir(paths), own);
    EXPECT_EQ(log_dir(paths), own);

    // Made for this user alone, whatever the umask would allow.
    const mode_t umask_before = ::umask(0);
    // A umask of 0 strips no bits, so the 0700 found below must come from the code that creates
    // the folder and not from the environment.
    ASSERT_TRUE(store_config(paths, AppConfig{}));
    ::umask(umask_before);
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link to a directory would fail the S_ISDIR check
    // instead of passing as the folder.
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(make_data_dir(paths, own)) << "found again as it was made";
    EXPECT_TRUE(fs::exists(own / "config.json"));
}

// What another local user could have placed at the fallback folder's name before us.
TEST(DataDirs, FallbackFolderPlacedBySomeoneElseIsRefused) {
    struct Case {
        const char* what;
        // Puts something at own, which doesn't exist yet though its parent does. The link row
        // alone makes use of elsewhere.
        std::function<void(const fs::path& own, const fs::path& elsewhere)> place;
    };
    const Case cases[] = {
        {"a symbolic link to a folder of theirs", [](const fs::path& own, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, own);
         }},
        {"a file", [](const fs::path& own, const fs::path&) { testing::write_file(own, ""); }},
        {"a folder open to everyone", [](const fs::path& own, const fs::path&) {
             fs::create_directory(own);
             // permissions replaces the mode by default and isn't subject to the umask, so the
             // folder really ends up 0777.
             fs::permissions(own, fs::perms::all);
         }},
        {"a folder the group may enter", [](const fs::path& own, const fs::path&) {
             fs::create_directory(own);
             // This gives 0750: the group may list and enter but not write, and that is already
             // enough for a refusal.
             fs::permissions(own, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        FakePaths paths(dir.path());
        paths.roaming.reset();
        paths.local.reset();
        const fs::path own = config_dir(paths), elsewhere = dir / "theirs";
        // The rows create own with single-level calls, so its parent must be there first.
        fs::create_directories(own.parent_path());
        fs::create_directory(elsewhere);
        c.place(own, elsewhere);

        Status made = make_data_dir(paths, own);
        ASSERT_FALSE(made) << c.what;
        // The message has to name the folder, so that whoever reads it knows which entry is in the
        // way.
        EXPECT_NE(made.error().find(own.string()), std::string::npos) << c.what << ": " << made.error();
        // Saving must run into the same refusal, not just a direct call of make_data_dir.
        EXPECT_FALSE(store_config(paths, AppConfig{})) << c.what;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what << ": nothing written where the link points";
    }
}

TEST(DataDirs, FallbackFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir dir;
    FakePaths paths(dir.path());
    paths.roaming.reset();
    paths.local.reset();
    const fs::path own = config_dir(paths);
    fs::create_directories(own);
    // With the mode at exactly 0700, ownership is the one thing left to object to.
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    Status made = make_data_dir(paths, own);
    ASSERT_FALSE(made);
    // The wording tells this refusal apart from one about the permission bits.
    EXPECT_NE(made.error().find("another user"), std::string::npos) << made.error();
    EXPECT_FALSE(store_config(paths, AppConfig{}));
    // Root could write here whatever the mode says, so the absent file shows that the ownership
    // check stopped the save, not the file system.
    EXPECT_FALSE(fs::exists(own / "config.json"));
}

#endif  // !_WIN32

#ifdef _WIN32
// Windows: each user's temporary folder is the user's own.
TEST(DataDirs, FallBackToTheFolderInTheTemporaryDirectory) {
    TempDir dir;
    FakePaths paths(dir.path());
    paths.roaming.reset();
    paths.local.reset();
    EXPECT_EQ(config_dir(paths), dir / "temp" / "Mirabeam");
    EXPECT_EQ(log_dir(paths), dir / "temp" / "Mirabeam");
    ASSERT_TRUE(store_config(paths, AppConfig{}));
    EXPECT_TRUE(fs::exists(dir / "temp" / "Mirabeam" / "config.json"));
}
#endif

TEST(DataDirs, PortableWebViewProfile) {
    TempDir dir;
    FakePaths paths(dir.path());
    // The environment belongs to the whole process, so a value left from elsewhere would spoil the
    // check that nothing gets set.
    platform::unset_env("WEBVIEW2_USER_DATA_FOLDER");
    EXPECT_FALSE(prepare_portable_webview(paths));
    EXPECT_EQ(platform::get_env("WEBVIEW2_USER_DATA_FOLDER"), std::nullopt);

    // The same paths object now finds a portable folder, so the lookup reads the disk again on the
    // second call.
    fs::create_directory(*paths.exe_dir / "data");
    auto webview = prepare_portable_webview(paths);
    ASSERT_TRUE(webview);
    // The test made just data; the webview folder below it comes from the call.
    EXPECT_TRUE(fs::is_directory(*paths.exe_dir / "data" / "webview"));
    EXPECT_EQ(platform::get_env("WEBVIEW2_USER_DATA_FOLDER"), platform::path_text(*paths.exe_dir / "data" / "webview"));
    platform::unset_env("WEBVIEW2_USER_DATA_FOLDER");
}

#ifndef _WIN32
TEST(DataDirs, SystemPathsFollowXdgVariables) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    // This one reference serves all the checks below: after XDG_CONFIG_HOME is unset it answers
    // differently, so the variables are read at the time of the call and not cached.
    const auto& paths = platform::system_paths();
    EXPECT_EQ(paths.roaming_data_dir(), dir / "cfg");
    // A relative XDG_DATA_HOME counts as unset, which leads to the default below HOME.
    EXPECT_EQ(paths.local_data_dir(), dir / ".local/share");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(paths.roaming_data_dir(), dir / ".config");
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(paths.executable_dir());
    EXPECT_EQ(*paths.executable_dir(), fs::read_symlink("/proc/self/exe").parent_path());  // this test program's
}

#endif  // !_WIN32

}  // namespace
}  // namespace mirabeam

// Replacing the program file with a verified package on Linux.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/update_install.h"
#include "support/temp_dir.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Bare names in a set, so a comparison ignores directory order and an exact match also fails on a
// stray temporary file.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A failed stat is recorded without stopping the test; the caller then gets a zeroed struct, so
// later comparisons may fail as well.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(ReplaceProgramFile, PutsTheNewProgramInPlaceUnderANewInode) {
    TempDir dir;
    fs::path program = dir / "mirabeam";
    write_file(program, "old program");
    ::chmod(program.c_str(), 0751);
    ino_t old_inode = stat_of(program).st_ino;

    ASSERT_TRUE(replace_program_file(program, "new program"));

    EXPECT_EQ(read_file(program), "new program");
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(stat_of(program).st_mode & 07777, 0751u);  // still executable, same permissions
    // Renamed into place, not written into the old file: a reader sees one or the other.
    EXPECT_NE(stat_of(program).st_ino, old_inode);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"mirabeam"});
}

TEST(ReplaceProgramFile, ReplacesAProgramThatIsRunning) {
    TempDir dir;
    fs::path program = dir / "sleeper";
    fs::copy_file("/bin/sleep", program);
    pid_t running = ::fork();
    ASSERT_GE(running, 0);
    // If the exec fails, _exit ends the child at once, so it never returns into the test runner as
    // a second copy of it.
    if (running == 0) {
        ::execl(program.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the child runs the program (its executable is the file, not this test).
    fs::path exe = "/proc/" + std::to_string(running) + "/exe";
    // Between fork and exec the link still names the test program. The wait is at most 500 times
    // 10 ms, about 5 seconds, and the assertion below reports a child that never got there.
    for (int i = 0; i < 500 && fs::read_symlink(exe).filename() != "sleeper"; ++i) ::usleep(10'000);
    ASSERT_EQ(fs::read_symlink(exe).filename(), "sleeper");

    Status replaced = replace_program_file(program, "#!/bin/sh\necho new\n");

    EXPECT_TRUE(replaced) << replaced.error();  // a write into the busy file would fail
    EXPECT_EQ(read_file(program), "#!/bin/sh\necho new\n");
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
    // ended.
    EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "the running old program was disturbed";
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
}

TEST(ReplaceProgramFile, FollowsASymbolicLink) {
    TempDir dir;
    fs::create_directories(dir / "opt");
    write_file(dir / "opt" / "mirabeam", "old");
    fs::create_symlink(dir / "opt" / "mirabeam", dir / "link");

    ASSERT_TRUE(replace_program_file(dir / "link", "new"));

    // Renaming onto the link's own path would turn the link into a regular file and leave the
    // target old.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "opt" / "mirabeam"), "new");
}

TEST(ReplaceProgramFile, LeavesEverythingAsItWasWhenItCannot) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    struct Case {
        fs::path target;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing", (dir / "missing").string() + ": No such file or directory (os error 2)"},
        {dir / "folder", (dir / "folder").string() + " is not a regular file"},
    };
    // The cases share one directory, so each must leave it untouched for the next. The listing
    // shows that "missing" was not created either.
    for (const auto& c : cases) {
        Status replaced = replace_program_file(c.target, "new");
        ASSERT_FALSE(replaced) << c.target;
        EXPECT_EQ(replaced.error(), c.error);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});
    }
}

}  // namespace
}  // namespace mirabeam::platform

// The update on Windows: a package signed by Debian's minisign verified here, and the swap
// of a running program file (Windows keeps a running program's file open: it can be
// renamed, not overwritten or deleted).
#include <gtest/gtest.h>
#include <sodium.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "core/update/minisign.h"
#include "platform/environment.h"
#include "platform/update_install.h"
#include "support/temp_dir.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Made once by `minisign -G` and `minisign -S` with a key pair that was thrown away.
const fs::path kFixtures = fs::path(MIRABEAM_TEST_DATA);

std::string base64_of(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

fs::path this_program() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// A copy of this test program started in a role (see ChildRole below); ended with the test.
class Child {
public:
    Child(const fs::path& program, const std::string& role) {
        platform::set_env("MIRABEAM_UPDATE_CHILD", role);
        std::wstring command = L"\"" + program.wstring() + L"\" --gtest_filter=ChildRole.*";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &info_);
        platform::unset_env("MIRABEAM_UPDATE_CHILD");
        if (started_) CloseHandle(info_.hThread);
    }
    ~Child() {
        if (!started_) return;
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hProcess);
    }
    bool started() const { return started_; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    DWORD exit_code() const {
        WaitForSingleObject(info_.hProcess, 30'000);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

TEST(WindowsUpdate, VerifiesAPackageSignedByTheMinisignTool) {
    const std::string package = read_file(kFixtures / "package.exe");
    auto key = update::decode_public_key(base64_of(read_file(kFixtures / "key.pub")));
    ASSERT_TRUE(key) << key.error();
    auto signature = update::decode_signature(base64_of(read_file(kFixtures / "package.exe.minisig")));
    ASSERT_TRUE(signature) << signature.error();

    EXPECT_TRUE(update::verify(*key, *signature, package));
    std::string changed = package;
    changed[3] ^= 1;
    EXPECT_FALSE(update::verify(*key, *signature, changed));
}

TEST(WindowsUpdate, ReplacesTheRunningProgramAndKeepsTheOldUntilRestart) {
    TempDir dir;
    const fs::path program = dir / "mirabeam.exe";
    const std::string old_program = read_file(this_program());
    write_file(program, old_program);
    Child running(program, "sleep");
    ASSERT_TRUE(running.started());
    // A running program's file cannot simply be written.
    ASSERT_FALSE(DeleteFileW(program.c_str())) << "the program's file should be in use";

    // The new version: this same program, so that it can be started below.
    const std::string new_program = old_program + std::string(512, '\0');
    Status replaced = platform::replace_program_file(program, new_program);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(program), new_program);
    EXPECT_EQ(read_file(platform::replaced_program_of(program)), old_program);
    EXPECT_TRUE(running.running()) << "the running old program was disturbed";
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "the new program and the old one, no temporary file";

    // A second update while the old program still runs cannot move the new one aside.
    Status again = platform::replace_program_file(program, "third");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("mirabeam.exe.old"), std::string::npos) << again.error();
    EXPECT_EQ(read_file(program), new_program) << "a failed update leaves the program as it was";
}

TEST(WindowsUpdate, TheNextStartRemovesWhatTheUpdateLeft) {
    TempDir dir;
    const fs::path program = dir / "mirabeam.exe";
    write_file(program, read_file(this_program()));
    write_file(platform::replaced_program_of(program), "the old program");

    Child restarted(program, "start-up");
    ASSERT_TRUE(restarted.started());
    EXPECT_EQ(restarted.exit_code(), 0u);
    EXPECT_FALSE(fs::exists(platform::replaced_program_of(program)));
    EXPECT_TRUE(fs::exists(program));
}

TEST(WindowsUpdate, AFailedSwapLeavesTheProgramAndNoTemporaryFile) {
    TempDir dir;
    const fs::path program = dir / "mirabeam.exe";
    write_file(program, "old");
    // Something that is no file stands where the old program would go.
    fs::create_directory(platform::replaced_program_of(program));
    write_file(platform::replaced_program_of(program) / "inside", "");

    ASSERT_FALSE(platform::replace_program_file(program, "new"));
    EXPECT_EQ(read_file(program), "old");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

// What a started copy does: "sleep" stands for a running program, "start-up" does what
// the programs do first when they start.
TEST(ChildRole, Run) {
    auto role = platform::get_env("MIRABEAM_UPDATE_CHILD");
    if (!role) GTEST_SKIP() << "only as a started copy";
    if (*role == "sleep") Sleep(60'000);
    if (*role == "start-up") platform::remove_replaced_program();
}

}  // namespace
}  // namespace mirabeam

/*
 * Replaces the program's file on disk with a new one that keeps the old permission bits; the
 * target must already exist as a regular file.
 */
#include "platform/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/linux/file_swap.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure os_failure(const fs::path& path, int code) { return fail(path.string() + ": " + os_error_text(code)); }

}  // namespace

Status replace_program_file(const fs::path& target_given, std::string_view package) {
    std::error_code error;
    // Links are resolved first, because rename would replace a link itself and leave the file it
    // points to unchanged.
    fs::path target = fs::canonical(target_given, error);
    if (error) return os_failure(target_given, error.value());
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return os_failure(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target.string() + " is not a regular file");

    // The mask drops the set-user-id, set-group-id and sticky bits, so 04755 becomes 0755.
    if (auto failed = swap_in_file(target, package, st.st_mode & 0777)) return os_failure(failed->path, failed->code);
    return {};
}

// The rename over the program leaves nothing behind on Linux.
void remove_replaced_program() {}

}  // namespace mirabeam::platform

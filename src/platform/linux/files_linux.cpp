/*
 * Opens files for appending, creates folders closed to other users, and replaces files whole.
 * System errors become text through os_error_text. A replacement first passes check_writable,
 * which also supplies the old file's mode, and then goes to swap_in_file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/file_swap.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure os_failure(int code) { return fail(os_error_text(code)); }

// Fails the way a write would when target exists and may not be written. A file without
// any write permission bit counts as read-only even for the superuser, as the read-only
// attribute does on other systems.
Status check_writable(const fs::path& target, mode_t& mode_out) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        // A missing target passes with mode_out untouched, so the caller's 0644 stands for a new
        // file.
        if (errno == ENOENT) return {};
        return os_failure(errno);
    }
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    // Rename needs write access to the folder, not to the file, so the file's own permission is
    // tested by opening it; without O_TRUNC its contents stay.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    ::close(fd);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return os_failure(EACCES);
    mode_out = st.st_mode & 07777;
    return {};
}

}  // namespace

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<std::FILE*> open_for_append(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno) + ": " + path.string());
    std::FILE* file = ::fdopen(fd, "ab");
    if (!file) {
        // Saved first, since close may change errno.
        const int code = errno;
        ::close(fd);
        return fail(os_error_text(code) + ": " + path.string());
    }
    return file;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string per_user_name(std::string_view base) {
    return std::string(base) + "-" + std::to_string(::geteuid());
}

Status make_private_dir(const fs::path& dir) {
    std::error_code ignored;
    fs::create_directories(dir.parent_path(), ignored);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno) + ": " + dir.string());
    struct stat st {};
    // lstat does not follow a link, so a link at dir is refused even when it leads to a proper
    // folder. A folder that was already there must pass the same checks as a new one.
    if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno) + ": " + dir.string());
    if (!S_ISDIR(st.st_mode)) return fail("refused " + dir.string() + ": not a folder (a link or a file is there)");
    if (st.st_uid != ::geteuid())
        return fail("refused " + dir.string() + ": it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // 0750 is refused, as 0750 & 077 leaves 050; 0700 leaves 0.
    if ((st.st_mode & 077) != 0) return fail("refused " + dir.string() + ": other users have access to it");
    return {};
}

Status replace_file(const fs::path& target, std::string_view contents, const std::function<void()>& before_rename) {
    mode_t mode = 0644;
    if (Status writable = check_writable(target, mode); !writable) return writable;
    if (auto failed = swap_in_file(target, contents, mode, before_rename)) return os_failure(failed->code);
    return {};
}

}  // namespace mirabeam::platform

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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
        if (errno == ENOENT) return {};
        return os_failure(errno);
    }
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    ::close(fd);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return os_failure(EACCES);
    mode_out = st.st_mode & 07777;
    return {};
}

Status write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        contents.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::string temporary_name(const fs::path& target) {
    std::random_device random;
    return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(random());
}

}  // namespace

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Status replace_file(const fs::path& target, std::string_view contents, const std::function<void()>& before_rename) {
    mode_t mode = 0644;
    if (Status writable = check_writable(target, mode); !writable) return writable;

    fs::path temp = target.parent_path() / temporary_name(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return os_failure(errno);

    Status written = write_all(fd, contents);
    if (written && ::fchmod(fd, mode) != 0) written = os_failure(errno);
    if (written && ::fsync(fd) != 0) written = os_failure(errno);
    if (::close(fd) != 0 && written) written = os_failure(errno);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }

    if (before_rename) before_rename();

    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_failure(code);
    }
    // Make the rename itself durable.
    if (int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace mirabeam::platform

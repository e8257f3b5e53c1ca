/*
 * Puts new contents in place of a file so that a reader finds the old bytes or the new ones, never
 * a mix. The data is written, given its mode, synced and closed under a temporary name before the
 * rename. The first error number met is the one returned.
 */
#include "platform/linux/file_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

int write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write is normal: 4 of 10 bytes taken leaves 6 for the next round.
        contents.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

std::optional<FileSwapError> swap_in_file(const fs::path& target, std::string_view contents, mode_t mode,
                                          const std::function<void()>& before_rename) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return FileSwapError{folder, errno};

    int code = write_all(fd, contents);
    // mkostemp creates the file as 0600, and fchmod, unlike open, ignores the umask.
    if (code == 0 && ::fchmod(fd, mode) != 0) code = errno;
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return FileSwapError{temp, code};
    }

    if (before_rename) before_rename();
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        return FileSwapError{target, code};
    }
    // The swap has already happened here, so a failed folder sync is not reported.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace mirabeam::platform

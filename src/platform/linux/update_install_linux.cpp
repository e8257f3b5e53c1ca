#include "platform/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure os_failure(const fs::path& path, int code) { return fail(path.string() + ": " + os_error_text(code)); }

}  // namespace

Status replace_program_file(const fs::path& target_given, std::string_view package) {
    std::error_code error;
    fs::path target = fs::canonical(target_given, error);
    if (error) return os_failure(target_given, error.value());
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return os_failure(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target.string() + " is not a regular file");

    // Beside the target, so the rename stays on one file system.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return os_failure(target.parent_path(), errno);

    Status written;
    for (std::string_view rest = package; written && !rest.empty();) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) written = os_failure(temp, errno);
        else rest.remove_prefix(static_cast<size_t>(n));
    }
    if (written && ::fchmod(fd, st.st_mode & 0777) != 0) written = os_failure(temp, errno);
    if (written && ::fsync(fd) != 0) written = os_failure(temp, errno);
    if (::close(fd) != 0 && written) written = os_failure(temp, errno);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = os_failure(target, errno);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // Make the rename itself durable.
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace mirabeam::platform

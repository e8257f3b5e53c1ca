#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/opener.h"

extern char** environ;

namespace mirabeam::platform {

Status open_with_default_handler(const std::string& address) {
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) return fail("cannot start xdg-open: " + os_error_text(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status)) return fail("xdg-open could not open " + address + " (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    return fail("xdg-open ended abnormally");
}

}  // namespace mirabeam::platform

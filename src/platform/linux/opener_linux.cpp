#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/files.h"
#include "platform/opener.h"

extern char** environ;

namespace mirabeam::platform {

Status open_with_default_handler(const std::string& address) {
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    if (rc != 0) return fail("cannot start xdg-open: " + os_error_text(rc));
    // Collected in the background, so it leaves no zombie however long it runs.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace mirabeam::platform

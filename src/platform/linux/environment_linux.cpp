/*
 * Reads and changes the process environment and asks the system for the host name.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace mirabeam::platform {

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::string host_name() {
    // The last byte stays zero and out of gethostname's reach, so even a truncated name is
    // terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace mirabeam::platform

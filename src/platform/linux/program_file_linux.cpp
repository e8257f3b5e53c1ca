#include <cstdlib>
#include <system_error>

#include "platform/program_file.h"

namespace mirabeam::platform {

std::filesystem::path program_file(const std::filesystem::path& executable) {
    const char* appimage = std::getenv("APPIMAGE");
    const char* appdir = std::getenv("APPDIR");
    if (!appimage || !*appimage || !appdir || !*appdir) return executable;
    const std::filesystem::path mount = std::filesystem::path(appdir).lexically_normal();
    const std::filesystem::path inside = executable.lexically_normal().lexically_relative(mount);
    if (inside.empty() || *inside.begin() == ".." || inside == ".") return executable;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(appimage, ec)) return executable;
    return appimage;
}

}  // namespace mirabeam::platform

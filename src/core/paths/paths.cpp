/*
 * Picks the folders for data, logs and the web-view profile from the system locations in
 * platform::Paths. Nothing is cached: each path is worked out again per call, and portable mode,
 * when found, decides where the web-view profile goes.
 */
#include "core/paths/paths.h"

#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"

namespace mirabeam {

namespace fs = std::filesystem;

std::optional<fs::path> portable_data_dir(const platform::Paths& paths) {
    auto exe_dir = paths.executable_dir();
    if (!exe_dir) return std::nullopt;
    std::error_code ec;
    // With the error_code overload a failed check reads as "not there" instead of throwing.
    if (fs::exists(*exe_dir / "portable.mode", ec)) return *exe_dir;
    if (fs::exists(*exe_dir / "data", ec)) return *exe_dir / "data";
    return std::nullopt;
}

fs::path fallback_dir(const platform::Paths& paths) {
    return paths.temp_dir() / platform::per_user_name(kFallbackDirName);
}

fs::path log_dir(const platform::Paths& paths) {
    if (auto local = paths.local_data_dir()) return *local / kAppIdentifier / "logs";
    return fallback_dir(paths);
}

Status make_data_dir(const platform::Paths& paths, const fs::path& dir) {
    // Must come before create_directories, which accepts a folder that already exists. The
    // comparison is by spelling, so pass the path as fallback_dir returns it.
    if (dir == fallback_dir(paths)) return platform::make_private_dir(dir);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return {};
}

std::optional<fs::path> prepare_portable_webview(const platform::Paths& paths) {
    auto portable = portable_data_dir(paths);
    if (!portable) return std::nullopt;
    fs::path webview = *portable / "webview";
    std::error_code ignored;
    fs::create_directories(webview, ignored);
    platform::set_env("WEBVIEW2_USER_DATA_FOLDER", platform::path_text(webview));
    return webview;
}

}  // namespace mirabeam

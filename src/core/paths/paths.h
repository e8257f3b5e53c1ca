// The application's identity and its data locations on top of the system's folders.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "core/paths/version.h"
#include "platform/paths.h"

namespace mirabeam {

inline constexpr const char* kAppIdentifier = "com.velmora.mirabeam";
inline constexpr const char* kFallbackDirName = "Mirabeam";

// Portable mode: "portable.mode" next to the executable (file or directory) makes that
// directory the data directory; otherwise a "data" entry there does. Looked up anew on
// every call.
std::optional<std::filesystem::path> portable_data_dir(const platform::Paths& paths);

// The folder below the temporary directory for a system without per-user data folders:
// "Mirabeam-<user id>" (Windows: "Mirabeam"), this user's alone.
std::filesystem::path fallback_dir(const platform::Paths& paths);

// Local application data, the application identifier, "logs"; else fallback_dir. Portable
// mode does not move it.
std::filesystem::path log_dir(const platform::Paths& paths);

// Makes a data folder with its missing parents; a failure to make it shows when a file in
// it is opened. The fallback folder is made for this user alone, and one that another user
// could have placed first is refused with the reason.
Status make_data_dir(const platform::Paths& paths, const std::filesystem::path& dir);

// Portable mode's web-view profile: creates <portable>/webview and points the web view
// there through WEBVIEW2_USER_DATA_FOLDER. Returns the folder, or none outside
// portable mode.
std::optional<std::filesystem::path> prepare_portable_webview(const platform::Paths& paths);

}  // namespace mirabeam

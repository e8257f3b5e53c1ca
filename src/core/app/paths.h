// The application's identity and its data locations on top of the system's folders.
#pragma once

#include <filesystem>
#include <optional>

#include "core/app/version.h"
#include "platform/paths.h"

namespace mirabeam {

inline constexpr const char* kAppIdentifier = "com.velmora.mirabeam";
inline constexpr const char* kFallbackDirName = "Mirabeam";

// Portable mode: "portable.mode" next to the executable (file or directory) makes that
// directory the data directory; otherwise a "data" entry there does. Looked up anew on
// every call.
std::optional<std::filesystem::path> portable_data_dir(const platform::Paths& paths);

// Local application data, the application identifier, "logs"; else the temporary
// directory's "Mirabeam". Portable mode does not move it.
std::filesystem::path log_dir(const platform::Paths& paths);

// Portable mode's web-view profile: creates <portable>/webview and points the web view
// there through WEBVIEW2_USER_DATA_FOLDER. Returns the folder, or none outside
// portable mode.
std::optional<std::filesystem::path> prepare_portable_webview(const platform::Paths& paths);

}  // namespace mirabeam

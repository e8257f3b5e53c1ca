// Putting a verified update package to work. Callers check the package's signature
// first; these functions trust what they are given.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mirabeam::platform {

// Linux: the package is the new program file (the executable or the AppImage). It is
// written beside target under a temporary name with target's permission bits, flushed to
// disk and renamed over target (symbolic links are followed), so target is always either
// the whole old program or the whole new one, and a running copy of the old one goes on
// running. On failure target is unchanged and no temporary file is left behind.
Status replace_program_file(const std::filesystem::path& target, std::string_view package);

// Windows: the package is an installer. It is written as file_name (ending in ".exe" or
// ".msi"; anything else becomes "mirabeam-setup.exe") into a new folder of the user's
// temporary directory, held open against changes, and started.
Status start_installer(std::string_view package, std::string_view file_name);

}  // namespace mirabeam::platform

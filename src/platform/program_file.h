// The file that starts this program again, for a restart, an update and the
// start-with-session entry.
#pragma once

#include <filesystem>

namespace mirabeam::platform {

// The executable itself, or on Linux the AppImage it was started from: $APPIMAGE counts
// only when the executable lies inside that AppImage's mount ($APPDIR), which is gone once
// the program ends, and the AppImage is a file. Programs started from an AppImage inherit
// both variables, so the check keeps them from naming it.
std::filesystem::path program_file(const std::filesystem::path& executable);

}  // namespace mirabeam::platform

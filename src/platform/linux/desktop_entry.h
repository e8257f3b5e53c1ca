// XDG desktop entries, as the autostart entry writes them.
#pragma once

#include <filesystem>
#include <string>

namespace mirabeam::platform {

// One argument of an Exec key, always in double quotes: ", `, $ and \ escaped inside the
// quotes, then the string escapes of the file format (\\, \n, \t, \r) and %% for %.
std::string desktop_exec_argument(const std::string& argument);

// The whole entry that starts exe without arguments.
std::string autostart_desktop_entry(const std::filesystem::path& exe);

}  // namespace mirabeam::platform

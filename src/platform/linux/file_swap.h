// The one "write a temporary file beside the target, then rename it over the target" step
// of this system, behind the configuration file's save and the program file's update.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace mirabeam::platform {

// Where the step failed: the path it was working on (the target's folder, the temporary
// file or the target) and the error number.
struct FileSwapError {
    std::filesystem::path path;
    int code = 0;
};

// Writes contents to a new file beside target (a hidden name of its own, so the rename
// stays on one file system) with the permission bits mode, flushes it to disk, runs
// before_rename (tests simulate a crash there), renames it over target and flushes the
// folder so the rename itself is durable. On failure target is unchanged and no
// temporary file is left behind.
std::optional<FileSwapError> swap_in_file(const std::filesystem::path& target, std::string_view contents, mode_t mode,
                                          const std::function<void()>& before_rename = {});

}  // namespace mirabeam::platform

// Putting a verified update package to work. Callers check the package's signature
// first; these functions trust what they are given.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace mirabeam::platform {

// The package is the new program file (the executable, or on Linux the AppImage). It is
// written beside target under a temporary name, flushed to disk and put in target's place,
// so target is always either the whole old program or the whole new one, and a running
// copy of the old one goes on running. On failure target is unchanged and no temporary
// file is left behind.
// Linux: the new file gets target's permission bits and is renamed over target (symbolic
// links are followed); the old program's file is gone once the last copy ends.
// Windows: a running program's file cannot be overwritten or deleted, but it can be
// renamed: target moves aside to replaced_program_of(target) and the new file takes its
// name. The old file stays there until remove_replaced_program() runs at the next start.
Status replace_program_file(const std::filesystem::path& target, std::string_view package);

// Where replace_program_file keeps the old program on Windows: "<target>.old".
inline std::filesystem::path replaced_program_of(const std::filesystem::path& target) {
    std::filesystem::path old = target;
    old += ".old";
    return old;
}

// Deletes the old program that an update left beside the running one, when there is one
// and no copy of it runs any more; called at start-up. Never fails.
void remove_replaced_program();

}  // namespace mirabeam::platform

// Whole-file writing that never leaves a half-written file behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirabeam::platform {

// Writes contents to a temporary file beside target, flushes it to disk and renames it
// over target. A target marked read-only is left alone and the save fails with the
// system's "permission denied" text. before_rename runs between the flush and the
// rename; tests use it to simulate a crash at that point.
Status replace_file(const std::filesystem::path& target, std::string_view contents,
                    const std::function<void()>& before_rename = {});

// The system's text for an error number of this platform, with the number appended the
// way the system reports it: "Permission denied (os error 13)".
std::string os_error_text(int code);

}  // namespace mirabeam::platform

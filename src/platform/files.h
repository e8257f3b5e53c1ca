// Whole-file writing that never leaves a half-written file behind.
#pragma once

#include <cstdio>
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

// Opens path for appending, creating it when missing, but never through a symbolic link
// in its place (whoever planted one would have what we write land where it points): that
// fails with the system's text, as any file that cannot be opened does.
Result<std::FILE*> open_for_append(const std::filesystem::path& path);

// The name of this user's own folder called base below a folder all users share, such as
// the temporary one: base, "-" and the user id ("Mirabeam-1000"). Windows: base as it is,
// each user's temporary folder being the user's own.
std::string per_user_name(std::string_view base);

// Makes dir (its parent must exist or is made) for this user alone, mode 0700, and checks
// that what is there is that: refused, with the reason, when it is a symbolic link or no
// folder, belongs to another user, or lets group or others in, since someone else could
// have placed it to catch what is written there. Windows: made when missing.
Status make_private_dir(const std::filesystem::path& dir);

// A path as UTF-8 text, for messages and logs, whatever the system's own path encoding.
std::string path_text(const std::filesystem::path& path);

// The system's text for an error number of this platform, with the number appended the
// way the system reports it: "Permission denied (os error 13)".
std::string os_error_text(int code);

}  // namespace mirabeam::platform

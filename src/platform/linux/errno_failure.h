#pragma once

#include <cerrno>

#include "base/result.h"
#include "platform/files.h"

namespace mirabeam::platform {

// The failure of the system call that just set errno, in the system's words.
inline Failure errno_failure() { return fail(os_error_text(errno)); }

}  // namespace mirabeam::platform

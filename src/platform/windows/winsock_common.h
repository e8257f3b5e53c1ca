// What the Winsock backends share. The including file brings <winsock2.h>.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/result.h"
#include "platform/files.h"

namespace mirabeam::platform {

// Starts Winsock once per process, before the first socket of any kind.
inline void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// The failure of the Winsock call that just failed, in the system's words.
inline Failure winsock_failure() { return fail(os_error_text(WSAGetLastError())); }

inline SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace mirabeam::platform

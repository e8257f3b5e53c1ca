// Winsock start-up shared by the socket backends. The including file brings <winsock2.h>.
#pragma once

#include <mutex>

namespace mirabeam::platform {

// Starts Winsock once per process, before the first socket of any kind.
inline void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

}  // namespace mirabeam::platform

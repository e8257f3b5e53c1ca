// What the POSIX socket backends share: the descriptor each socket owns, and (from
// socket_network.h) the makers of the three kinds of socket that the system's Network
// hands out.
#pragma once

#include "platform/socket_network.h"

namespace mirabeam::platform {

// Owns one descriptor, closed with the socket; waits and tests reach it through here.
class FdSocket {
public:
    explicit FdSocket(int fd) : fd_(fd) {}
    virtual ~FdSocket();
    FdSocket(const FdSocket&) = delete;
    FdSocket& operator=(const FdSocket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace mirabeam::platform

// What the Winsock backends share beside winsock_common.h: the socket each object owns, and
// (from socket_network.h) the makers of the three kinds of socket that the system's Network
// hands out. The including file brings <winsock2.h>.
#pragma once

#include "platform/socket_network.h"

namespace mirabeam::platform {

// Owns one socket, closed with the object; waits and tests reach it through here.
class WinsockSocket {
public:
    explicit WinsockSocket(SOCKET socket) : socket_(socket) {}
    virtual ~WinsockSocket() { closesocket(socket_); }
    WinsockSocket(const WinsockSocket&) = delete;
    WinsockSocket& operator=(const WinsockSocket&) = delete;

    SOCKET socket() const { return socket_; }

private:
    SOCKET socket_;
};

}  // namespace mirabeam::platform

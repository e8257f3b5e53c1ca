// What the Winsock backends share beside winsock_common.h: the socket each object owns, and
// the makers of the three kinds of socket that the system's Network hands out. The
// including file brings <winsock2.h>.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/tcp.h"
#include "platform/udp.h"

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

Result<std::unique_ptr<UdpSocket>> bind_udp_socket(std::uint32_t address, std::uint16_t port);
Result<std::unique_ptr<TcpStream>> connect_tcp_stream(const Endpoint& to, std::chrono::milliseconds timeout);
Result<std::unique_ptr<TcpListener>> listen_tcp_socket(std::uint32_t address, std::uint16_t port);

}  // namespace mirabeam::platform

// What the POSIX socket backends share: the descriptor each socket owns, and the makers of
// the three kinds of socket that the system's Network hands out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/tcp.h"
#include "platform/udp.h"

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

Result<std::unique_ptr<UdpSocket>> bind_udp_socket(std::uint32_t address, std::uint16_t port);
Result<std::unique_ptr<TcpStream>> connect_tcp_stream(const Endpoint& to, std::chrono::milliseconds timeout);
Result<std::unique_ptr<TcpListener>> listen_tcp_socket(std::uint32_t address, std::uint16_t port);

}  // namespace mirabeam::platform

// What the system's Network is on both systems: it hands out the sockets that the
// backend's makers open (udp_*.cpp and tcp_*.cpp of linux/ or windows/). Waits, interfaces
// and name lookup are each system's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "platform/network.h"

namespace mirabeam::platform {

// The makers of the three kinds of socket, one of each per system.
Result<std::unique_ptr<UdpSocket>> bind_udp_socket(std::uint32_t address, std::uint16_t port);
Result<std::unique_ptr<TcpStream>> connect_tcp_stream(const Endpoint& to, std::chrono::milliseconds timeout);
Result<std::unique_ptr<TcpListener>> listen_tcp_socket(std::uint32_t address, std::uint16_t port);

class SocketNetwork : public Network {
public:
    Result<std::unique_ptr<UdpSocket>> open_udp(std::uint32_t address, std::uint16_t port) final {
        return bind_udp_socket(address, port);
    }

    Result<std::unique_ptr<TcpStream>> connect_tcp(const Endpoint& to, std::chrono::milliseconds timeout) final {
        return connect_tcp_stream(to, timeout);
    }

    Result<std::unique_ptr<TcpListener>> listen_tcp(std::uint32_t address, std::uint16_t port) final {
        return listen_tcp_socket(address, port);
    }
};

}  // namespace mirabeam::platform

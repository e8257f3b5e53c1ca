// UDP over IPv4: the sockets of discovery, sending and receiving. Sockets are made by a
// platform::Network (network.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace mirabeam::platform {

struct Endpoint {
    std::uint32_t address = 0;  // IPv4, host byte order
    std::uint16_t port = 0;

    // "192.168.1.20:19999"
    std::string to_string() const;
    bool operator==(const Endpoint&) const = default;
};

// "192.168.1.20"
std::string ipv4_to_string(std::uint32_t address);
// Dotted-decimal IPv4 only ("a.b.c.d"); none for anything else.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

inline constexpr std::uint32_t kAnyAddress = 0;
inline constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;

struct Datagram {
    std::size_t size = 0;
    Endpoint from;
    // The local address the datagram was received on (for a broadcast: the address of
    // the receiving interface), when the system tells.
    std::optional<std::uint32_t> local_address;
};

// Anything Network::wait_readable can wait on: UDP sockets, TCP streams and listeners.
class Waitable {
public:
    virtual ~Waitable() = default;
};

// A socket bound to an address and port; closed when destroyed.
class UdpSocket : public Waitable {
public:
    virtual Status enable_broadcast() = 0;
    // Makes receive() report the local address each datagram arrived on.
    virtual Status enable_local_address_info() = 0;
    virtual Status set_receive_buffer(int bytes) = 0;

    virtual Endpoint local_endpoint() const = 0;

    virtual Status send_to(std::span<const std::uint8_t> data, const Endpoint& to) = 0;

    // Waits up to timeout for one datagram. None on time-out; a failure on errors. A
    // datagram longer than the buffer is cut to it.
    virtual Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer,
                                                    std::chrono::milliseconds timeout) = 0;
};

}  // namespace mirabeam::platform

// TCP over IPv4: the remote-control channel's connections. Streams and listeners are made
// by a platform::Network (network.h).
//
// Every stream has Nagle's delay turned off: the channel carries small messages (one
// pointer motion each) that must leave at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "platform/udp.h"

namespace mirabeam::platform {

// One connection; closed when destroyed.
class TcpStream : public Waitable {
public:
    virtual Endpoint peer_endpoint() const = 0;
    virtual Endpoint local_endpoint() const = 0;

    // Sends every byte, waiting at most timeout in all for the system to take them. A
    // failure (also a time-out) leaves the stream unusable: part of the data may be gone.
    virtual Status send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) = 0;

    // Waits up to timeout for data and reads what is there, at most buffer.size() bytes.
    // Some(n > 0): n bytes read; Some(0): the peer closed its side; none: time-out.
    // A reset connection fails with the system's text.
    virtual Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> buffer,
                                                       std::chrono::milliseconds timeout) = 0;

    // Ends both directions; a receive waiting on another thread returns.
    virtual void shutdown() = 0;
};

class TcpListener : public Waitable {
public:
    virtual Endpoint local_endpoint() const = 0;

    // Takes one waiting connection, waiting up to timeout; none on time-out.
    virtual Result<std::optional<std::unique_ptr<TcpStream>>> accept(std::chrono::milliseconds timeout) = 0;
};

}  // namespace mirabeam::platform

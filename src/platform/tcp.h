// TCP over IPv4: the remote-control channel's connections.
//
// Every stream has Nagle's delay turned off: the channel carries small messages (one
// pointer motion each) that must leave at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/udp.h"

namespace mirabeam::platform {

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to an endpoint, waiting at most timeout; a refused or unreachable peer
    // fails with the system's text, a peer that does not answer in time with "timed out".
    static Result<TcpStream> connect(const Endpoint& to, std::chrono::milliseconds timeout);

    Endpoint peer_endpoint() const;
    Endpoint local_endpoint() const;

    // Sends every byte, waiting at most timeout in all for the system to take them. A
    // failure (also a time-out) leaves the stream unusable: part of the data may be gone.
    Status send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout);

    // Waits up to timeout for data and reads what is there, at most buffer.size() bytes.
    // Some(n > 0): n bytes read; Some(0): the peer closed its side; none: time-out.
    // A reset connection fails with the system's text.
    Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);

    // Ends both directions; a receive waiting on another thread returns.
    void shutdown();

    bool valid() const { return handle_ != kInvalid; }
    std::intptr_t native() const { return handle_; }

private:
    friend class TcpListener;
    static constexpr std::intptr_t kInvalid = -1;
    explicit TcpStream(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_ = kInvalid;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on address:port. A port that another program listens on fails with the
    // system's text; connections of an earlier listener still closing do not block it.
    static Result<TcpListener> listen(std::uint32_t address, std::uint16_t port);

    Endpoint local_endpoint() const;

    // Takes one waiting connection, waiting up to timeout; none on time-out.
    Result<std::optional<TcpStream>> accept(std::chrono::milliseconds timeout);

    bool valid() const { return handle_ != kInvalid; }
    std::intptr_t native() const { return handle_; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit TcpListener(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_ = kInvalid;
};

// Waits until one of the handles (native() of listeners and streams) is readable (data, a
// waiting connection, or a closed or reset peer) or timeout passes; the readable ones are
// flagged in ready, in the order of handles.
Status wait_readable(std::span<const std::intptr_t> handles, std::chrono::milliseconds timeout,
                     std::vector<bool>& ready);

}  // namespace mirabeam::platform

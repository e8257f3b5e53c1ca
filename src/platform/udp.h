// UDP over IPv4: the sockets of discovery, sending and receiving.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// A dotted address as it is, else a host name looked up for IPv4.
Result<std::uint32_t> resolve_ipv4(const std::string& host);

inline constexpr std::uint32_t kAnyAddress = 0;
inline constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;

struct Datagram {
    std::size_t size = 0;
    Endpoint from;
    // The local address the datagram was received on (for a broadcast: the address of
    // the receiving interface), when the system tells.
    std::optional<std::uint32_t> local_address;
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A socket bound to address:port, without address sharing: a port already taken
    // fails with the system's text.
    static Result<UdpSocket> bind(std::uint32_t address, std::uint16_t port);

    Status enable_broadcast();
    // Makes receive() report the local address each datagram arrived on.
    Status enable_local_address_info();
    Status set_receive_buffer(int bytes);

    Endpoint local_endpoint() const;

    Status send_to(std::span<const std::uint8_t> data, const Endpoint& to);

    // Waits up to timeout for one datagram. None on time-out; a failure on errors.
    Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout);

    bool valid() const { return handle_ != kInvalid; }
    std::intptr_t native() const { return handle_; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    explicit UdpSocket(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_ = kInvalid;
};

// Waits until one of the sockets has a datagram or timeout passes; the readable ones
// are flagged in ready (same order as sockets).
Status wait_readable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout, std::vector<bool>& ready);

// An IPv4 interface that is up and can broadcast, other than loopback.
struct BroadcastInterface {
    std::string name;
    std::uint32_t address = 0;    // host byte order
    std::uint32_t broadcast = 0;  // its directed broadcast address, host byte order
};

// The broadcast-capable IPv4 interfaces as they are now (read afresh on every call, so a
// cable plugged in later counts). Empty when the system cannot tell.
std::vector<BroadcastInterface> broadcast_interfaces();

// The local address the system sends from toward destination (its route's source; no
// datagram is sent); none when there is no route.
std::optional<std::uint32_t> local_address_toward(std::uint32_t destination);

// The local IPv4 address of the route toward 8.8.8.8 (no datagram is sent), else
// "127.0.0.1".
std::string probe_local_address();

// Names the calling thread ("mirabeam-sender") where the system supports it. Linux keeps
// the first 15 characters ("mirabeam-discover" shows as "mirabeam-discov"); Windows keeps
// the whole name as the thread's description.
void set_current_thread_name(const char* name);

}  // namespace mirabeam::platform

// The network as the sessions see it: UDP sockets, TCP connections and listeners, the
// interfaces discovery broadcasts on, name lookup. The system's own is system_network();
// tests run on an in-memory one (fake/fake_network.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/tcp.h"
#include "platform/udp.h"

namespace mirabeam::platform {

// An IPv4 interface that is up and can broadcast, other than loopback.
struct BroadcastInterface {
    std::string name;
    std::uint32_t address = 0;    // host byte order
    std::uint32_t broadcast = 0;  // its directed broadcast address, host byte order
    bool operator==(const BroadcastInterface&) const = default;
};

class Network {
public:
    virtual ~Network() = default;

    // A UDP socket bound to address:port, without address sharing: a port already taken
    // fails with the system's text.
    virtual Result<std::unique_ptr<UdpSocket>> open_udp(std::uint32_t address, std::uint16_t port) = 0;

    // Connects to an endpoint, waiting at most timeout; a refused or unreachable peer
    // fails with the system's text, a peer that does not answer in time with "timed out".
    virtual Result<std::unique_ptr<TcpStream>> connect_tcp(const Endpoint& to, std::chrono::milliseconds timeout) = 0;

    // Listens on address:port. A port that another program listens on fails with the
    // system's text; connections of an earlier listener still closing do not block it.
    virtual Result<std::unique_ptr<TcpListener>> listen_tcp(std::uint32_t address, std::uint16_t port) = 0;

    // Waits until one of the sockets is readable (a datagram, data, a waiting connection,
    // or a closed or reset peer) or timeout passes; the readable ones are flagged in
    // ready, in the order of sockets. Every socket must have been made by this network.
    virtual Status wait_readable(std::span<Waitable* const> sockets, std::chrono::milliseconds timeout,
                                 std::vector<bool>& ready) = 0;

    // The broadcast-capable IPv4 interfaces as they are now (read afresh on every call, so
    // a cable plugged in later counts). Empty when the system cannot tell.
    virtual std::vector<BroadcastInterface> broadcast_interfaces() = 0;

    // The local address the system sends from toward destination (its route's source; no
    // datagram is sent); none when there is no route.
    virtual std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) = 0;

    // A dotted address as it is, else a host name looked up for IPv4.
    virtual Result<std::uint32_t> resolve_ipv4(const std::string& host) = 0;

    // The local IPv4 address of the route toward 8.8.8.8 (no datagram is sent), else
    // "127.0.0.1".
    std::string probe_local_address();
};

// The system's sockets (POSIX on Linux, Winsock on Windows).
Network& system_network();

// The system's handle of a socket made by system_network(), for tests of the backends
// that set or read socket options; -1 for any other socket.
std::intptr_t system_handle(const Waitable& socket);

}  // namespace mirabeam::platform

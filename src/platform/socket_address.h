// Conversions between the UDP helpers' endpoints (host byte order) and the system's IPv4
// socket addresses (network byte order), shared by both systems' backends. The including
// file brings the system's socket headers (<netinet/in.h> or <winsock2.h>) first.
#pragma once

#include <cstdint>

#include "platform/udp.h"

namespace mirabeam::platform {

inline sockaddr_in to_sockaddr(const Endpoint& endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(endpoint.address);
    addr.sin_port = htons(endpoint.port);
    return addr;
}

inline Endpoint to_endpoint(const sockaddr_in& addr) { return {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)}; }

inline std::uint32_t ipv4_of(const in_addr& addr) { return ntohl(addr.s_addr); }

// The IPv4 address of a socket address known to be AF_INET.
inline std::uint32_t ipv4_of(const sockaddr* addr) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
}

}  // namespace mirabeam::platform

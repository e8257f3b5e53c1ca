#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/errno_failure.h"
#include "platform/linux/fd_socket.h"
#include "platform/network.h"
#include "platform/socket_address.h"
#include "platform/wait_deadline.h"

namespace mirabeam::platform {
namespace {

class LinuxNetwork final : public SocketNetwork {
public:
    Status wait_readable(std::span<Waitable* const> sockets, std::chrono::milliseconds timeout,
                         std::vector<bool>& ready) override {
        const auto deadline = deadline_after(timeout);
        std::vector<pollfd> fds;
        fds.reserve(sockets.size());
        for (Waitable* socket : sockets) fds.push_back({static_cast<int>(system_handle(*socket)), POLLIN, 0});
        ready.assign(sockets.size(), false);
        int n;
        do {
            n = ::poll(fds.data(), fds.size(), remaining_ms(deadline));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno_failure();
        // A closed or reset peer counts: the receive that follows reports it.
        for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        return {};
    }

    std::vector<BroadcastInterface> broadcast_interfaces() override {
        std::vector<BroadcastInterface> found;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return found;
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            const unsigned flags = entry->ifa_flags;
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            if (!(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK)) continue;
            const std::uint32_t address = ipv4_of(entry->ifa_addr);
            // The interface's own broadcast address, else (an address added without one) the
            // one its network mask gives.
            std::uint32_t broadcast = 0;
            if (entry->ifa_broadaddr && entry->ifa_broadaddr->sa_family == AF_INET)
                broadcast = ipv4_of(entry->ifa_broadaddr);
            if (broadcast == 0 && entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET)
                broadcast = address | ~ipv4_of(entry->ifa_netmask);
            if (broadcast == 0 || broadcast == address) continue;  // a /32 has no one to reach
            found.push_back({entry->ifa_name ? entry->ifa_name : "", address, broadcast});
        }
        ::freeifaddrs(list);
        return found;
    }

    // Connecting a UDP socket sends no packet: it makes the kernel pick a route and with it the
    // source address, which getsockname then reads. Without a route connect fails and the result
    // stays empty.
    std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) override {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        std::optional<std::uint32_t> result;
        sockaddr_in any = to_sockaddr({kAnyAddress, 0});
        sockaddr_in probe = to_sockaddr({destination, 80});
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
            to_endpoint(local).address != kAnyAddress)
            result = to_endpoint(local).address;
        ::close(fd);
        return result;
    }

    Result<std::uint32_t> resolve_ipv4(const std::string& host) override {
        // A dotted address is returned at once, without a name lookup that could block.
        if (auto dotted = parse_ipv4(host)) return *dotted;
        if (host.empty()) return fail("empty address");
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps getaddrinfo from listing an address once per type.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found)
            return fail(std::string(gai_strerror(rc)));
        // The AF_INET hint means the first entry holds an IPv4 address; it must be read before the
        // list is freed.
        std::uint32_t address = ipv4_of(found->ai_addr);
        ::freeaddrinfo(found);
        return address;
    }
};

}  // namespace

Network& system_network() {
    // Built once, on the first call, even when threads race to it.
    static LinuxNetwork network;
    return network;
}

std::intptr_t system_handle(const Waitable& socket) {
    // Casts sideways from the interface to the FdSocket base that the socket classes also have.
    const auto* owner = dynamic_cast<const FdSocket*>(&socket);
    return owner ? owner->fd() : -1;
}

}  // namespace mirabeam::platform

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/errno_failure.h"
#include "platform/socket_address.h"
#include "platform/udp.h"

namespace mirabeam::platform {
namespace {

int poll_timeout(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
}

}  // namespace

Result<std::uint32_t> resolve_ipv4(const std::string& host) {
    if (auto dotted = parse_ipv4(host)) return *dotted;
    if (host.empty()) return fail("empty address");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found)
        return fail(std::string(gai_strerror(rc)));
    std::uint32_t address = ipv4_of(found->ai_addr);
    ::freeaddrinfo(found);
    return address;
}

void UdpSocket::close() {
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
}

Result<UdpSocket> UdpSocket::bind(std::uint32_t address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_failure();
    UdpSocket socket(fd);
    sockaddr_in addr = to_sockaddr({address, port});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno_failure();
    return socket;
}

Status UdpSocket::enable_broadcast() {
    int on = 1;
    if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return errno_failure();
    return {};
}

Status UdpSocket::enable_local_address_info() {
    int on = 1;
    if (::setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return errno_failure();
    return {};
}

Status UdpSocket::set_receive_buffer(int bytes) {
    if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return errno_failure();
    return {};
}

Endpoint UdpSocket::local_endpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return to_endpoint(addr);
}

Status UdpSocket::send_to(std::span<const std::uint8_t> data, const Endpoint& to) {
    sockaddr_in addr = to_sockaddr(to);
    for (;;) {
        ssize_t n = ::sendto(static_cast<int>(handle_), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                             sizeof addr);
        if (n >= 0) return {};
        if (errno != EINTR) return errno_failure();
    }
}

Result<std::optional<Datagram>> UdpSocket::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    int fd = static_cast<int>(handle_);
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, poll_timeout(timeout));
    if (ready < 0) {
        if (errno == EINTR) return std::optional<Datagram>{};
        return errno_failure();
    }
    if (ready == 0) return std::optional<Datagram>{};

    sockaddr_in from{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<Datagram>{};
        return errno_failure();
    }

    Datagram datagram;
    // A datagram longer than the buffer is cut to it, like a plain receive.
    datagram.size = static_cast<size_t>(n);
    datagram.from = to_endpoint(from);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            datagram.local_address = ipv4_of(info.ipi_spec_dst);
        }
    }
    return std::optional<Datagram>{datagram};
}

Status wait_readable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout, std::vector<bool>& ready) {
    std::vector<pollfd> fds;
    for (UdpSocket* s : sockets) fds.push_back({static_cast<int>(s->native()), POLLIN, 0});
    ready.assign(sockets.size(), false);
    int n = ::poll(fds.data(), fds.size(), poll_timeout(timeout));
    if (n < 0) {
        if (errno == EINTR) return {};
        return errno_failure();
    }
    for (size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLIN | POLLERR)) != 0;
    return {};
}

std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) {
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

std::string probe_local_address() {
    auto local = local_address_toward(0x08080808u);
    return local ? ipv4_to_string(*local) : "127.0.0.1";
}

std::vector<BroadcastInterface> broadcast_interfaces() {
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

void set_current_thread_name(const char* name) {
    // The kernel keeps 15 bytes and refuses a longer name outright (ERANGE), so the name is
    // cut to what fits.
    char fitted[16] = {};
    std::strncpy(fitted, name, sizeof fitted - 1);
    ::pthread_setname_np(::pthread_self(), fitted);
}

}  // namespace mirabeam::platform

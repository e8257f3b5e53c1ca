/*
 * Sends and receives IPv4 datagrams on a socket held by FdSocket, and opens such sockets with
 * bind_udp_socket. receive waits with poll, then reads one datagram together with its sender and,
 * once enable_local_address_info has been called, the local address it came in on. An empty
 * optional means that nothing was read this time, which is not an error.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/errno_failure.h"
#include "platform/linux/fd_socket.h"
#include "platform/socket_address.h"

namespace mirabeam::platform {
namespace {

int poll_timeout(std::chrono::milliseconds timeout) {
    // poll reads a negative timeout as forever, so it becomes 0, a check without waiting.
    return timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
}

class LinuxUdpSocket final : public UdpSocket, public FdSocket {
public:
    using FdSocket::FdSocket;

    Status enable_broadcast() override {
        int on = 1;
        if (::setsockopt(fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return errno_failure();
        return {};
    }

    Status enable_local_address_info() override {
        int on = 1;
        // From now on the kernel attaches an in_pktinfo to received datagrams, which receive turns
        // into local_address.
        if (::setsockopt(fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return errno_failure();
        return {};
    }

    Status set_receive_buffer(int bytes) override {
        if (::setsockopt(fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) return errno_failure();
        return {};
    }

    Endpoint local_endpoint() const override {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
        return to_endpoint(addr);
    }

    Status send_to(std::span<const std::uint8_t> data, const Endpoint& to) override {
        sockaddr_in addr = to_sockaddr(to);
        for (;;) {
            ssize_t n = ::sendto(fd(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            if (n >= 0) return {};
            if (errno != EINTR) return errno_failure();
        }
    }

    // A signal ends the wait early with an empty result, so callers must not take an empty result
    // as proof that timeout has passed.
    Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        pollfd p{fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, poll_timeout(timeout));
        if (ready < 0) {
            if (errno == EINTR) return std::optional<Datagram>{};
            return errno_failure();
        }
        if (ready == 0) return std::optional<Datagram>{};

        sockaddr_in from{};
        iovec io{buffer.data(), buffer.size()};
        // Room for the one control message asked for; the alignment is needed because the CMSG
        // macros read cmsghdr structs straight from this array.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // poll can report data that is gone by now, for example a datagram dropped for a bad
        // checksum; MSG_DONTWAIT then gives EAGAIN instead of hanging.
        ssize_t n = ::recvmsg(fd(), &msg, MSG_DONTWAIT);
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
                // Copied out, as CMSG_DATA is not promised to be aligned for in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                datagram.local_address = ipv4_of(info.ipi_spec_dst);
            }
        }
        return std::optional<Datagram>{datagram};
    }
};

}  // namespace

// The descriptor belongs to the object, so nothing else may close it.
FdSocket::~FdSocket() { ::close(fd_); }

Result<std::unique_ptr<UdpSocket>> bind_udp_socket(std::uint32_t address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno_failure();
    // Owned from here on, so a failed bind closes the descriptor, after errno_failure() has read
    // errno.
    auto socket = std::make_unique<LinuxUdpSocket>(fd);
    sockaddr_in addr = to_sockaddr({address, port});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno_failure();
    return std::unique_ptr<UdpSocket>(std::move(socket));
}

}  // namespace mirabeam::platform

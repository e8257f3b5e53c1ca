#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/errno_failure.h"
#include "platform/linux/fd_socket.h"
#include "platform/socket_address.h"
#include "platform/wait_deadline.h"

namespace mirabeam::platform {
namespace {

using Clock = std::chrono::steady_clock;

Failure timed_out() { return fail("timed out"); }

// Waits for events on one descriptor until deadline, resuming after signals. Returns the
// events seen, 0 on time-out, -1 on failure (errno set).
int poll_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

Status set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno_failure();
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return errno_failure();
    return {};
}

void set_no_delay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Endpoint name_of(int fd, bool peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                  : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return {};
    return to_endpoint(addr);
}

class LinuxTcpStream final : public TcpStream, public FdSocket {
public:
    using FdSocket::FdSocket;

    Endpoint peer_endpoint() const override { return name_of(fd(), true); }

    Endpoint local_endpoint() const override { return name_of(fd(), false); }

    Status send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
        const auto deadline = deadline_after(timeout);
        while (!data.empty()) {
            // Never blocks inside send, so the deadline holds however little the peer reads.
            ssize_t n = ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                data = data.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return errno_failure();
            int events = poll_until(fd(), POLLOUT, deadline);
            if (events < 0) return errno_failure();
            if (events == 0) return timed_out();
            // POLLERR/POLLHUP: the next send reports what happened.
        }
        return {};
    }

    Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> buffer,
                                               std::chrono::milliseconds timeout) override {
        const auto deadline = deadline_after(timeout);
        for (;;) {
            int events = poll_until(fd(), POLLIN, deadline);
            if (events < 0) return errno_failure();
            if (events == 0) return std::optional<std::size_t>{};
            ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n >= 0) return std::optional<std::size_t>{static_cast<std::size_t>(n)};
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno_failure();
            // Readiness without data (a signal, or data taken by another reader): wait on.
        }
    }

    void shutdown() override { ::shutdown(fd(), SHUT_RDWR); }
};

class LinuxTcpListener final : public TcpListener, public FdSocket {
public:
    using FdSocket::FdSocket;

    Endpoint local_endpoint() const override { return name_of(fd(), false); }

    Result<std::optional<std::unique_ptr<TcpStream>>> accept(std::chrono::milliseconds timeout) override {
        using Accepted = std::optional<std::unique_ptr<TcpStream>>;
        const auto deadline = deadline_after(timeout);
        for (;;) {
            int events = poll_until(fd(), POLLIN, deadline);
            if (events < 0) return errno_failure();
            if (events == 0) return Accepted{};
            int client = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                set_no_delay(client);
                return Accepted{std::make_unique<LinuxTcpStream>(client)};
            }
            // A connection reset while it waited is gone: wait for the next one.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            return errno_failure();
        }
    }
};

}  // namespace

Result<std::unique_ptr<TcpStream>> connect_tcp_stream(const Endpoint& to, std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno_failure();
    auto stream = std::make_unique<LinuxTcpStream>(fd);
    set_no_delay(fd);

    sockaddr_in addr = to_sockaddr(to);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return errno_failure();
        int events = poll_until(fd, POLLOUT, deadline);
        if (events < 0) return errno_failure();
        if (events == 0) return timed_out();
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno_failure();
        if (error != 0) return fail(os_error_text(error));
    }
    if (Status blocking = set_blocking(fd, true); !blocking) return fail(blocking.error());
    return std::unique_ptr<TcpStream>(std::move(stream));
}

Result<std::unique_ptr<TcpListener>> listen_tcp_socket(std::uint32_t address, std::uint16_t port) {
    // Non-blocking, so that an accept after a wait can never hang on a connection that
    // went away in between.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno_failure();
    auto listener = std::make_unique<LinuxTcpListener>(fd);
    // Lets connections left in TIME_WAIT by an earlier listener share the port; a socket
    // still listening on it keeps the bind failing.
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno_failure();
    sockaddr_in addr = to_sockaddr({address, port});
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno_failure();
    if (::listen(fd, SOMAXCONN) != 0) return errno_failure();
    return std::unique_ptr<TcpListener>(std::move(listener));
}

}  // namespace mirabeam::platform

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

#include "platform/files.h"
#include "platform/socket_address.h"
#include "platform/wait_deadline.h"
#include "platform/windows/winsock_common.h"
#include "platform/windows/winsock_socket.h"

namespace mirabeam::platform {
namespace {

Failure timed_out() { return fail("timed out"); }

// Sockets are not handed to child processes (a child keeping a listener would hold the
// port after the program ended).
SOCKET new_tcp_socket() {
    ensure_winsock();
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

void set_no_delay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Endpoint name_of(SOCKET s, bool peer) {
    sockaddr_in addr{};
    int len = sizeof addr;
    int rc = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len)
                  : getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return {};
    return to_endpoint(addr);
}

// How long a receive waits before it looks at the shutdown mark again.
constexpr int kShutdownCheckMs = 50;

class WinsockTcpStream final : public TcpStream, public WinsockSocket {
public:
    using WinsockSocket::WinsockSocket;

    Endpoint peer_endpoint() const override { return name_of(socket(), true); }

    Endpoint local_endpoint() const override { return name_of(socket(), false); }

    Status send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override {
        const auto deadline = deadline_after(timeout);
        const SOCKET s = socket();
        // The stream stays blocking (a receive may be waiting on another thread); each send is
        // bounded by a send time-out of what is left. A send that timed out leaves the stream
        // in an unknown state, which the contract allows.
        constexpr std::size_t kChunk = 1 << 20;
        while (!data.empty()) {
            const int left = remaining_ms(deadline);
            if (left == 0) return timed_out();
            DWORD send_timeout = static_cast<DWORD>(left);
            if (setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
                           sizeof send_timeout) != 0)
                return winsock_failure();
            const int size = static_cast<int>(std::min(data.size(), kChunk));
            int n = send(s, reinterpret_cast<const char*>(data.data()), size, 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() == WSAETIMEDOUT) return timed_out();
                return winsock_failure();
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<std::optional<std::size_t>> receive(std::span<std::uint8_t> buffer,
                                               std::chrono::milliseconds timeout) override {
        const auto deadline = deadline_after(timeout);
        const SOCKET s = socket();
        for (;;) {
            if (shut_down_) return std::optional<std::size_t>{0};
            const int left = remaining_ms(deadline);
            WSAPOLLFD p{s, POLLRDNORM, 0};
            int n = WSAPoll(&p, 1, std::min(left, kShutdownCheckMs));
            if (n == SOCKET_ERROR) return winsock_failure();
            if (n == 0) {
                if (left <= kShutdownCheckMs) return std::optional<std::size_t>{};
                continue;
            }
            // Data, a close or a reset: recv tells which without blocking.
            const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
            int got = recv(s, reinterpret_cast<char*>(buffer.data()), size, 0);
            if (got >= 0) return std::optional<std::size_t>{static_cast<std::size_t>(got)};
            const int code = WSAGetLastError();
            if (code == WSAESHUTDOWN) return std::optional<std::size_t>{0};
            if (code != WSAEWOULDBLOCK && code != WSAEINTR) return fail(os_error_text(code));
        }
    }

    void shutdown() override {
        shut_down_ = true;
        ::shutdown(socket(), SD_BOTH);
    }

private:
    // Winsock does not wake a wait on a socket for its own shutdown, so a waiting receive
    // looks here between short waits.
    std::atomic<bool> shut_down_{false};
};

class WinsockTcpListener final : public TcpListener, public WinsockSocket {
public:
    using WinsockSocket::WinsockSocket;

    Endpoint local_endpoint() const override { return name_of(socket(), false); }

    Result<std::optional<std::unique_ptr<TcpStream>>> accept(std::chrono::milliseconds timeout) override {
        using Accepted = std::optional<std::unique_ptr<TcpStream>>;
        const auto deadline = deadline_after(timeout);
        const SOCKET s = socket();
        for (;;) {
            WSAPOLLFD p{s, POLLRDNORM, 0};
            int n = WSAPoll(&p, 1, remaining_ms(deadline));
            if (n == SOCKET_ERROR) return winsock_failure();
            if (n == 0) return Accepted{};
            SOCKET client = ::accept(s, nullptr, nullptr);
            if (client != INVALID_SOCKET) {
                auto stream = std::make_unique<WinsockTcpStream>(client);
                // An accepted socket takes the listener's settings, non-blocking mode and
                // handle inheritance included.
                SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
                if (!set_blocking(client, true)) return winsock_failure();
                set_no_delay(client);
                return Accepted{std::move(stream)};
            }
            const int code = WSAGetLastError();
            // A connection reset while it waited is gone: wait for the next one.
            if (code != WSAEWOULDBLOCK && code != WSAECONNRESET && code != WSAEINTR) return fail(os_error_text(code));
            if (remaining_ms(deadline) == 0) return Accepted{};
        }
    }
};

}  // namespace

Result<std::unique_ptr<TcpStream>> connect_tcp_stream(const Endpoint& to, std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return winsock_failure();
    auto stream = std::make_unique<WinsockTcpStream>(s);
    set_no_delay(s);
    if (!set_blocking(s, false)) return winsock_failure();

    sockaddr_in addr = to_sockaddr(to);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return winsock_failure();
        // select rather than WSAPoll: WSAPoll of older Windows 10 releases never reports a
        // refused connect and would wait out the whole timeout.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const int ms = remaining_ms(deadline);
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        int n = select(0, nullptr, &writable, &failed, &wait);
        if (n == SOCKET_ERROR) return winsock_failure();
        if (n == 0) return timed_out();
        if (FD_ISSET(s, &failed)) {
            int error = 0;
            int len = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0) return winsock_failure();
            return fail(os_error_text(error != 0 ? error : WSAECONNREFUSED));
        }
    }
    if (!set_blocking(s, true)) return winsock_failure();
    return std::unique_ptr<TcpStream>(std::move(stream));
}

Result<std::unique_ptr<TcpListener>> listen_tcp_socket(std::uint32_t address, std::uint16_t port) {
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return winsock_failure();
    auto listener = std::make_unique<WinsockTcpListener>(s);
    // Nobody else may take the port over while this listens (Winsock's SO_REUSEADDR
    // would let them). Winsock lets a listener bind beside connections in TIME_WAIT.
    BOOL exclusive = TRUE;
    if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
        return winsock_failure();
    // Non-blocking, so that an accept after a wait can never hang on a connection that
    // went away in between.
    if (!set_blocking(s, false)) return winsock_failure();
    sockaddr_in addr = to_sockaddr({address, port});
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return winsock_failure();
    if (::listen(s, SOMAXCONN) != 0) return winsock_failure();
    return std::unique_ptr<TcpListener>(std::move(listener));
}

}  // namespace mirabeam::platform

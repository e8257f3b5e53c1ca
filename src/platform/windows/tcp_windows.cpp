#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/files.h"
#include "platform/socket_address.h"
#include "platform/tcp.h"
#include "platform/windows/winsock_common.h"

namespace mirabeam::platform {
namespace {

using Clock = std::chrono::steady_clock;

Failure timed_out() { return fail("timed out"); }

// A negative timeout means none at all; a huge one is cut to a year so that the sum
// cannot overflow.
Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    return Clock::now() + std::clamp(timeout, std::chrono::milliseconds::zero(), kLongest);
}

// What is left until deadline, rounded up so that a wait never ends early and spins.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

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

// Streams shut down on this side. Winsock does not wake a wait on a socket for its own
// shutdown, so a waiting receive looks here between short waits.
std::mutex shut_down_lock;
std::unordered_set<std::intptr_t> shut_down_handles;

bool is_shut_down(std::intptr_t handle) {
    std::lock_guard lock(shut_down_lock);
    return shut_down_handles.count(handle) != 0;
}

// How long a receive waits before it looks at the shutdown mark again.
constexpr int kShutdownCheckMs = 50;

}  // namespace

// ---- TcpStream ----

TcpStream::~TcpStream() { close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
}

void TcpStream::close() {
    if (handle_ == kInvalid) return;
    {
        // Before the handle is freed: the system may give the same value to a new socket.
        std::lock_guard lock(shut_down_lock);
        shut_down_handles.erase(handle_);
    }
    closesocket(as_socket(handle_));
    handle_ = kInvalid;
}

Result<TcpStream> TcpStream::connect(const Endpoint& to, std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return winsock_failure();
    TcpStream stream(static_cast<std::intptr_t>(s));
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
    return stream;
}

Endpoint TcpStream::peer_endpoint() const { return name_of(as_socket(handle_), true); }

Endpoint TcpStream::local_endpoint() const { return name_of(as_socket(handle_), false); }

Status TcpStream::send_all(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    const SOCKET s = as_socket(handle_);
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

Result<std::optional<std::size_t>> TcpStream::receive(std::span<std::uint8_t> buffer,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    const SOCKET s = as_socket(handle_);
    for (;;) {
        if (is_shut_down(handle_)) return std::optional<std::size_t>{0};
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

void TcpStream::shutdown() {
    if (handle_ == kInvalid) return;
    {
        std::lock_guard lock(shut_down_lock);
        shut_down_handles.insert(handle_);
    }
    ::shutdown(as_socket(handle_), SD_BOTH);
}

// ---- TcpListener ----

TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kInvalid);
    }
    return *this;
}

void TcpListener::close() {
    if (handle_ != kInvalid) closesocket(as_socket(handle_));
    handle_ = kInvalid;
}

Result<TcpListener> TcpListener::listen(std::uint32_t address, std::uint16_t port) {
    SOCKET s = new_tcp_socket();
    if (s == INVALID_SOCKET) return winsock_failure();
    TcpListener listener(static_cast<std::intptr_t>(s));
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
    return listener;
}

Endpoint TcpListener::local_endpoint() const { return name_of(as_socket(handle_), false); }

Result<std::optional<TcpStream>> TcpListener::accept(std::chrono::milliseconds timeout) {
    const auto deadline = deadline_after(timeout);
    const SOCKET s = as_socket(handle_);
    for (;;) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        int n = WSAPoll(&p, 1, remaining_ms(deadline));
        if (n == SOCKET_ERROR) return winsock_failure();
        if (n == 0) return std::optional<TcpStream>{};
        SOCKET client = ::accept(s, nullptr, nullptr);
        if (client != INVALID_SOCKET) {
            TcpStream stream(static_cast<std::intptr_t>(client));
            // An accepted socket takes the listener's settings, non-blocking mode and
            // handle inheritance included.
            SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
            if (!set_blocking(client, true)) return winsock_failure();
            set_no_delay(client);
            return std::optional<TcpStream>{std::move(stream)};
        }
        const int code = WSAGetLastError();
        // A connection reset while it waited is gone: wait for the next one.
        if (code != WSAEWOULDBLOCK && code != WSAECONNRESET && code != WSAEINTR) return fail(os_error_text(code));
        if (remaining_ms(deadline) == 0) return std::optional<TcpStream>{};
    }
}

// ---- waiting on several ----

Status wait_readable(std::span<const std::intptr_t> handles, std::chrono::milliseconds timeout,
                     std::vector<bool>& ready) {
    const auto deadline = deadline_after(timeout);
    ready.assign(handles.size(), false);
    if (handles.empty()) {
        // WSAPoll refuses an empty set; waiting on nothing is a plain sleep.
        Sleep(static_cast<DWORD>(remaining_ms(deadline)));
        return {};
    }
    std::vector<WSAPOLLFD> fds;
    fds.reserve(handles.size());
    for (std::intptr_t h : handles) fds.push_back({as_socket(h), POLLRDNORM, 0});
    int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), remaining_ms(deadline));
    if (n == SOCKET_ERROR) return winsock_failure();
    // A closed or reset peer counts: the receive that follows reports it.
    for (std::size_t i = 0; i < fds.size(); ++i)
        ready[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    return {};
}

}  // namespace mirabeam::platform

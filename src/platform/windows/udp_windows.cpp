/*
 * Creates bound UDP sockets and sends and receives single datagrams on them. bind_udp_socket makes
 * each socket non-blocking, and send_to and receive rely on that: they do their waiting in
 * WSAPoll, with a limit. When enable_local_address_info has been called, receive can also tell
 * which local address a datagram was sent to.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <iphlpapi.h>

#include "platform/files.h"
#include "platform/socket_address.h"
#include "platform/windows/winsock_common.h"
#include "platform/windows/winsock_socket.h"

namespace mirabeam::platform {
namespace {

// A negative time-out would make WSAPoll wait without end; here it means do not wait.
int poll_timeout(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
}

// WSARecvMsg has to be asked for through a socket at run time. Null sends receive down its
// recvfrom path.
LPFN_WSARECVMSG recvmsg_function(SOCKET s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID guid = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function, sizeof function, &bytes, nullptr,
                 nullptr) != 0)
        return nullptr;
    return function;
}

class WinsockUdpSocket final : public UdpSocket, public WinsockSocket {
public:
    using WinsockSocket::WinsockSocket;

    Status enable_broadcast() override {
        BOOL on = TRUE;
        if (setsockopt(socket(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0)
            return winsock_failure();
        return {};
    }

    // Makes the system attach an IN_PKTINFO to received datagrams, the source of
    // Datagram::local_address.
    Status enable_local_address_info() override {
        DWORD on = 1;
        if (setsockopt(socket(), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0)
            return winsock_failure();
        return {};
    }

    Status set_receive_buffer(int bytes) override {
        if (setsockopt(socket(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0)
            return winsock_failure();
        return {};
    }

    Endpoint local_endpoint() const override {
        sockaddr_in addr{};
        int len = sizeof addr;
        // A failure shows as a default Endpoint, not as an error.
        if (getsockname(socket(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
        return to_endpoint(addr);
    }

    Status send_to(std::span<const std::uint8_t> data, const Endpoint& to) override {
        SOCKET s = socket();
        sockaddr_in addr = to_sockaddr(to);
        // At most two sends: if the first finds the buffer full, one wait of up to 100 ms follows,
        // then a last try whose error is returned.
        for (int attempt = 0;; ++attempt) {
            if (sendto(s, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr) != SOCKET_ERROR)
                return {};
            // A full send buffer: wait a moment for room, as a blocking socket would.
            if (WSAGetLastError() != WSAEWOULDBLOCK || attempt == 1) return winsock_failure();
            WSAPOLLFD p{s, POLLWRNORM, 0};
            if (WSAPoll(&p, 1, 100) == SOCKET_ERROR) return winsock_failure();
        }
    }

    // An empty optional means that no datagram was obtained, be it a time-out or a lost race; a
    // failure is a real socket error. A datagram of zero bytes is a value with size 0.
    Result<std::optional<Datagram>> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        SOCKET s = socket();
        WSAPOLLFD p{s, POLLRDNORM, 0};
        int ready = WSAPoll(&p, 1, poll_timeout(timeout));
        if (ready == SOCKET_ERROR) return winsock_failure();
        if (ready == 0) return std::optional<Datagram>{};

        sockaddr_in from{};
        WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<CHAR*>(buffer.data())};
        // Room for exactly one IN_PKTINFO with its header.
        char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
        WSAMSG msg{};
        msg.name = reinterpret_cast<sockaddr*>(&from);
        msg.namelen = sizeof from;
        msg.lpBuffers = &data;
        msg.dwBufferCount = 1;
        msg.Control = {sizeof control, control};
        DWORD received = 0;

        Datagram datagram;
        // Looked up by the first receive and kept for all sockets, a null result included.
        static LPFN_WSARECVMSG recv_msg = recvmsg_function(s);
        int result = 0;
        if (recv_msg) {
            result = recv_msg(s, &msg, &received, nullptr, nullptr);
        } else {
            int len = sizeof from;
            int n = recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
            result = n == SOCKET_ERROR ? SOCKET_ERROR : 0;
            received = n == SOCKET_ERROR ? 0 : static_cast<DWORD>(n);
            // recvfrom delivers no control data, so the length set above must go to zero or the
            // loop below would walk an unfilled buffer.
            msg.Control.len = 0;
        }
        if (result == SOCKET_ERROR) {
            int code = WSAGetLastError();
            // The socket never blocks, so nothing here can wait for a next datagram. Another
            // reader may have taken the one that made the socket readable.
            if (code == WSAEWOULDBLOCK || code == WSAECONNRESET) return std::optional<Datagram>{};
            // Longer than the buffer: Windows reports it as an error, but has read what fits,
            // which is what a plain receive gives elsewhere.
            if (code != WSAEMSGSIZE) return fail(os_error_text(code));
            // For example, 1500 bytes arriving for a 1200-byte buffer give size 1200; the other
            // 300 are lost.
            received = static_cast<DWORD>(buffer.size());
        }
        if (msg.Control.len > 0) {
            for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    auto* info = reinterpret_cast<IN_PKTINFO*>(WSA_CMSG_DATA(c));
                    // In host byte order, so the mask below tests the last octet: an address
                    // ending in 255 counts as a broadcast and leaves local_address unset.
                    std::uint32_t local = ipv4_of(info->ipi_addr);
                    // Windows reports the datagram's destination: useful unless it was a broadcast.
                    if (local != kBroadcastAddress && (local & 0xFF) != 0xFF) datagram.local_address = local;
                }
            }
        }
        datagram.size = received;
        datagram.from = to_endpoint(from);
        return std::optional<Datagram>{datagram};
    }
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> bind_udp_socket(std::uint32_t address, std::uint16_t port) {
    ensure_winsock();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return winsock_failure();
    // Takes over the handle before the first step that can return early, so none of the returns
    // below deals with it.
    auto result = std::make_unique<WinsockUdpSocket>(s);
    // Receives wait in WSAPoll with their time-out, never in the read itself.
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return winsock_failure();
    // No address sharing: another socket on the port makes this bind fail.
    BOOL exclusive = TRUE;
    // Has to come before bind to take effect. A failure here is ignored.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // An ICMP "port unreachable" must not surface as an error of the next receive.
    BOOL report = FALSE;
    DWORD bytes = 0;
    // The result is ignored, since receive also treats WSAECONNRESET as nothing received.
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
    sockaddr_in addr = to_sockaddr({address, port});
    // Port 0 lets the system pick a free one, which local_endpoint then reports.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return winsock_failure();
    return std::unique_ptr<UdpSocket>(std::move(result));
}

}  // namespace mirabeam::platform

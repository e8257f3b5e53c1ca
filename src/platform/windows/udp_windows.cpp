#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <iphlpapi.h>

#include "platform/files.h"
#include "platform/socket_address.h"
#include "platform/udp.h"
#include "platform/windows/winsock_common.h"

namespace mirabeam::platform {
namespace {

int poll_timeout(std::chrono::milliseconds timeout) {
    return timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
}

LPFN_WSARECVMSG recvmsg_function(SOCKET s) {
    LPFN_WSARECVMSG function = nullptr;
    GUID guid = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function, sizeof function, &bytes, nullptr,
                 nullptr) != 0)
        return nullptr;
    return function;
}

}  // namespace

Result<std::uint32_t> resolve_ipv4(const std::string& host) {
    if (auto dotted = parse_ipv4(host)) return *dotted;
    if (host.empty()) return fail("empty address");
    ensure_winsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found) return fail(os_error_text(rc));
    std::uint32_t address = ipv4_of(found->ai_addr);
    freeaddrinfo(found);
    return address;
}

void UdpSocket::close() {
    if (handle_ != kInvalid) closesocket(as_socket(handle_));
    handle_ = kInvalid;
}

Result<UdpSocket> UdpSocket::bind(std::uint32_t address, std::uint16_t port) {
    ensure_winsock();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return winsock_failure();
    UdpSocket result(static_cast<std::intptr_t>(s));
    // Receives wait in WSAPoll with their time-out, never in the read itself.
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return winsock_failure();
    // No address sharing: another socket on the port makes this bind fail.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // An ICMP "port unreachable" must not surface as an error of the next receive.
    BOOL report = FALSE;
    DWORD bytes = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
    sockaddr_in addr = to_sockaddr({address, port});
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return winsock_failure();
    return result;
}

Status UdpSocket::enable_broadcast() {
    BOOL on = TRUE;
    if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return winsock_failure();
    return {};
}

Status UdpSocket::enable_local_address_info() {
    DWORD on = 1;
    if (setsockopt(as_socket(handle_), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return winsock_failure();
    return {};
}

Status UdpSocket::set_receive_buffer(int bytes) {
    if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) != 0)
        return winsock_failure();
    return {};
}

Endpoint UdpSocket::local_endpoint() const {
    sockaddr_in addr{};
    int len = sizeof addr;
    if (getsockname(as_socket(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return to_endpoint(addr);
}

Status UdpSocket::send_to(std::span<const std::uint8_t> data, const Endpoint& to) {
    SOCKET s = as_socket(handle_);
    sockaddr_in addr = to_sockaddr(to);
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

Result<std::optional<Datagram>> UdpSocket::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
    SOCKET s = as_socket(handle_);
    WSAPOLLFD p{s, POLLRDNORM, 0};
    int ready = WSAPoll(&p, 1, poll_timeout(timeout));
    if (ready == SOCKET_ERROR) return winsock_failure();
    if (ready == 0) return std::optional<Datagram>{};

    sockaddr_in from{};
    WSABUF data{static_cast<ULONG>(buffer.size()), reinterpret_cast<CHAR*>(buffer.data())};
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = {sizeof control, control};
    DWORD received = 0;

    Datagram datagram;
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
        received = static_cast<DWORD>(buffer.size());
    }
    if (msg.Control.len > 0) {
        for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c; c = WSA_CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                auto* info = reinterpret_cast<IN_PKTINFO*>(WSA_CMSG_DATA(c));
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

Status wait_readable(std::span<UdpSocket* const> sockets, std::chrono::milliseconds timeout, std::vector<bool>& ready) {
    std::vector<WSAPOLLFD> fds;
    for (UdpSocket* s : sockets) fds.push_back({as_socket(s->native()), POLLRDNORM, 0});
    ready.assign(sockets.size(), false);
    int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), poll_timeout(timeout));
    if (n == SOCKET_ERROR) return winsock_failure();
    for (size_t i = 0; i < fds.size(); ++i) ready[i] = (fds[i].revents & (POLLRDNORM | POLLERR)) != 0;
    return {};
}

std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) {
    ensure_winsock();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return std::nullopt;
    std::optional<std::uint32_t> result;
    sockaddr_in any = to_sockaddr({kAnyAddress, 0});
    sockaddr_in probe = to_sockaddr({destination, 80});
    sockaddr_in local{};
    int len = sizeof local;
    if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        connect(s, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        to_endpoint(local).address != kAnyAddress)
        result = to_endpoint(local).address;
    closesocket(s);
    return result;
}

std::string probe_local_address() {
    auto local = local_address_toward(0x08080808u);
    return local ? ipv4_to_string(*local) : "127.0.0.1";
}

std::vector<BroadcastInterface> broadcast_interfaces() {
    std::vector<BroadcastInterface> found;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> storage;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.resize(size);
        status = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    }
    if (status != NO_ERROR) return found;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address || address->sa_family != AF_INET) continue;
            const ULONG prefix = unicast->OnLinkPrefixLength;
            if (prefix == 0 || prefix >= 31) continue;  // no broadcast on point-to-point links
            const std::uint32_t ip = ipv4_of(address);
            const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
            std::string name;
            if (adapter->FriendlyName) {
                int bytes = WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, nullptr, 0, nullptr, nullptr);
                if (bytes > 1) {
                    name.resize(static_cast<size_t>(bytes - 1));
                    WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name.data(), bytes, nullptr, nullptr);
                }
            }
            found.push_back({std::move(name), ip, ip | ~mask});
        }
    }
    return found;
}

void set_current_thread_name(const char* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace mirabeam::platform

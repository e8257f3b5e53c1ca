#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>

#include "platform/files.h"
#include "platform/network.h"
#include "platform/socket_address.h"
#include "platform/wait_deadline.h"
#include "platform/windows/winsock_common.h"
#include "platform/windows/winsock_socket.h"

namespace mirabeam::platform {
namespace {

class WinsockNetwork final : public SocketNetwork {
public:
    Status wait_readable(std::span<Waitable* const> sockets, std::chrono::milliseconds timeout,
                         std::vector<bool>& ready) override {
        const auto deadline = deadline_after(timeout);
        ready.assign(sockets.size(), false);
        if (sockets.empty()) {
            // WSAPoll refuses an empty set; waiting on nothing is a plain sleep.
            Sleep(static_cast<DWORD>(remaining_ms(deadline)));
            return {};
        }
        std::vector<WSAPOLLFD> fds;
        fds.reserve(sockets.size());
        for (Waitable* socket : sockets) fds.push_back({static_cast<SOCKET>(system_handle(*socket)), POLLRDNORM, 0});
        int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), remaining_ms(deadline));
        if (n == SOCKET_ERROR) return winsock_failure();
        // A closed or reset peer counts: the receive that follows reports it.
        for (std::size_t i = 0; i < fds.size(); ++i)
            ready[i] = (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        return {};
    }

    std::vector<BroadcastInterface> broadcast_interfaces() override {
        std::vector<BroadcastInterface> found;
        const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
        // Both input and output: on ERROR_BUFFER_OVERFLOW the call stores the size it needs here,
        // and the next round resizes to that. Adapters can appear between two calls, hence more
        // than one retry.
        ULONG size = 16 * 1024;
        std::vector<unsigned char> storage;
        ULONG status = ERROR_BUFFER_OVERFLOW;
        for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
            storage.resize(size);
            status = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
        }
        // An error gives an empty list, which the caller cannot tell from having no usable
        // interface.
        if (status != NO_ERROR) return found;
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); adapter; adapter = adapter->Next) {
            if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
            for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
                const sockaddr* address = unicast->Address.lpSockaddr;
                if (!address || address->sa_family != AF_INET) continue;
                const ULONG prefix = unicast->OnLinkPrefixLength;
                // A prefix of 0 would also make the shift below 32 bits wide, which is undefined
                // for a 32-bit value.
                if (prefix == 0 || prefix >= 31) continue;  // no broadcast on point-to-point links
                const std::uint32_t ip = ipv4_of(address);
                // Works on host byte order. A prefix of 24 shifts by 8 and gives 0xFFFFFF00; ip |
                // ~mask then sets the last octet to 255, the subnet's broadcast address.
                const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
                std::string name;
                if (adapter->FriendlyName) {
                    // With length -1 the count includes the terminator: "LAN" gives 4, so the
                    // string gets 3. A result of 0 or 1 leaves the name empty, and the interface
                    // is still listed.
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

    // Connecting a UDP socket sends nothing; it makes the system choose a route and with it a
    // local address, which getsockname then reads.
    std::optional<std::uint32_t> local_address_toward(std::uint32_t destination) override {
        ensure_winsock();
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s == INVALID_SOCKET) return std::nullopt;
        std::optional<std::uint32_t> result;
        sockaddr_in any = to_sockaddr({kAnyAddress, 0});
        sockaddr_in probe = to_sockaddr({destination, 80});
        sockaddr_in local{};
        int len = sizeof local;
        // The chain stops at the first step that fails and leaves result empty, so every outcome
        // reaches the one closesocket below.
        if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            connect(s, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
            to_endpoint(local).address != kAnyAddress)
            result = to_endpoint(local).address;
        closesocket(s);
        return result;
    }

    Result<std::uint32_t> resolve_ipv4(const std::string& host) override {
        if (auto dotted = parse_ipv4(host)) return *dotted;
        // getaddrinfo would take an empty name to mean this computer and succeed.
        if (host.empty()) return fail("empty address");
        ensure_winsock();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type avoids getting each address once per type; the address itself
        // serves TCP as well.
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || !found) return fail(os_error_text(rc));
        // Takes the first address only, and copies it out before freeaddrinfo releases the list it
        // lies in.
        std::uint32_t address = ipv4_of(found->ai_addr);
        freeaddrinfo(found);
        return address;
    }
};

}  // namespace

Network& system_network() {
    // Built on the first call, which C++ makes thread-safe, and shared by all callers.
    static WinsockNetwork network;
    return network;
}

// Gives -1 for a Waitable that is not a WinsockSocket; cast back to SOCKET, that equals
// INVALID_SOCKET.
std::intptr_t system_handle(const Waitable& socket) {
    const auto* owner = dynamic_cast<const WinsockSocket*>(&socket);
    return owner ? static_cast<std::intptr_t>(owner->socket()) : -1;
}

}  // namespace mirabeam::platform

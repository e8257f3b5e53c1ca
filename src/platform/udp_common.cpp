// The system-independent part of the network helpers.
#include "platform/network.h"

namespace mirabeam::platform {

// Takes the address in host byte order, so the top byte is printed first.
std::string ipv4_to_string(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::string Endpoint::to_string() const { return ipv4_to_string(address) + ":" + std::to_string(port); }

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    std::uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        unsigned part = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) part = part * 10 + unsigned(text[i++] - '0');
        if (i == start || part > 255) return std::nullopt;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

std::string Network::probe_local_address() {
    auto local = local_address_toward(0x08080808u);
    return local ? ipv4_to_string(*local) : "127.0.0.1";
}

}  // namespace mirabeam::platform

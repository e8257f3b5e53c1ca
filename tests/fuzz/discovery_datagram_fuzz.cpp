// A datagram on the discovery port: both readers see it, as the responder and the searcher
// would; an accepted response then goes into a registry.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sessions/discovery_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> datagram(data, size);
    (void)mirabeam::is_discovery_request(datagram);
    if (auto response = mirabeam::parse_discovery_response(datagram)) {
        std::vector<mirabeam::DeviceInfo> registry;
        mirabeam::PendingMoves moves;
        mirabeam::record_response(registry, moves, *response, 1.0);
        mirabeam::record_response(registry, moves, *response, 2.0);
        (void)mirabeam::to_json(registry.front());
    }
    return 0;
}

// Any UDP datagram on the media port goes through the datagram reader.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frames/media_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto frame = mirabeam::read_media_datagram(std::span(data, size))) {
        // The payload must lie within the datagram.
        volatile std::uint8_t sum = 0;
        for (auto byte : frame->payload) sum = sum + byte;
    }
    return 0;
}

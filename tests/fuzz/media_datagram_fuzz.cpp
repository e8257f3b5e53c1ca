// Any UDP datagram on the media port goes through the datagram reader, and, when it is no
// one-datagram frame, through the gathering of split frames. One assembler lives across
// inputs, as the receiver's does across datagrams.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/frames/media_datagram.h"
#include "core/frames/split_frame_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mirabeam::SplitFrameAssembler assembler;
    const std::span datagram(data, size);
    auto frame = mirabeam::read_media_datagram(datagram);
    if (!frame) frame = assembler.add(datagram, size % 3);
    if (frame) {
        // The payload must lie within what was received or gathered.
        volatile std::uint8_t sum = 0;
        for (auto byte : frame->payload) sum = sum + byte;
    }
    return 0;
}

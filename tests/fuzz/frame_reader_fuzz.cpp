// The control channel's byte stream, cut into pieces of sizes the input chooses: the first
// byte is the piece size, as TCP may hand the stream over in any pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/control/channel_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = std::size_t{data[0]} + 1;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    mirabeam::FrameReader reader;
    while (!stream.empty()) {
        auto take = std::min(piece, stream.size());
        reader.feed(stream.first(take));
        stream = stream.subspan(take);
        for (;;) {
            auto next = reader.next();
            if (!next) return 0;  // the stream broke the framing; the connection ends
            if (!next.value()) break;
            if (next.value()->empty() || next.value()->size() > mirabeam::kMaxFrameBody) __builtin_trap();
        }
    }
    return 0;
}

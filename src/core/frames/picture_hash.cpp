#include "core/frames/picture_hash.h"

#include <cstring>

namespace mirabeam {
namespace {

// The mixing steps of a well-known 64-bit hash (four independent lanes keep the multiplier
// busy); the function is ours to change: nothing outside this process sees its values.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
// Two pixels in one word: their fourth bytes masked off.
constexpr std::uint64_t kColourBytes = 0x00FF'FFFF'00FF'FFFFull;

constexpr std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

inline std::uint64_t round(std::uint64_t acc, std::uint64_t word) {
    return rotl(acc + (word & kColourBytes) * kPrime2, 31) * kPrime1;
}

inline std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

std::uint64_t picture_hash(const platform::FrameView& picture) {
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels + y * picture.stride;
        std::size_t i = 0;
        for (; i + 32 <= row_bytes; i += 32) {
            lanes[0] = round(lanes[0], load(row + i));
            lanes[1] = round(lanes[1], load(row + i + 8));
            lanes[2] = round(lanes[2], load(row + i + 16));
            lanes[3] = round(lanes[3], load(row + i + 24));
        }
        for (; i + 8 <= row_bytes; i += 8) lanes[0] = round(lanes[0], load(row + i));
        if (i < row_bytes) {  // one pixel left
            std::uint32_t last;
            std::memcpy(&last, row + i, sizeof last);
            lanes[1] = round(lanes[1], last);
        }
    }
    std::uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
    h ^= (std::uint64_t{picture.width} << 32 | picture.height) * kPrime3;
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

}  // namespace mirabeam

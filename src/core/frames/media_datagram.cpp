/*
 * Puts a header in front of a frame's payload and takes it apart again on receipt. The header is
 * two big-endian 32-bit numbers, the frame number and then the payload length. Reading checks that
 * length against the bytes that arrived before using it.
 */
#include "core/frames/media_datagram.h"

namespace mirabeam {
namespace {

// Highest byte first on any machine: 300 is written as 00 00 01 2C.
void put_be32(std::uint32_t value, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t get_be32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) | std::uint32_t{in[3]};
}

}  // namespace

void write_media_header(std::uint32_t frame_number, std::uint32_t payload_length, std::uint8_t* out) {
    put_be32(frame_number, out);
    put_be32(payload_length, out + 4);
}

void write_media_datagram(std::uint32_t frame_number, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out) {
    out.resize(kMediaHeaderSize + payload.size());
    write_media_header(frame_number, static_cast<std::uint32_t>(payload.size()), out.data());
    std::copy(payload.begin(), payload.end(), out.begin() + kMediaHeaderSize);
}

std::optional<MediaFrame> read_media_datagram(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kMediaHeaderSize + 1) return std::nullopt;
    std::uint32_t frame_number = get_be32(datagram.data());
    std::uint64_t length = get_be32(datagram.data() + 4);
    // The check above keeps this subtraction from wrapping. Bytes beyond the stated length are
    // tolerated and left out of the payload.
    if (length == 0 || length > datagram.size() - kMediaHeaderSize) return std::nullopt;
    return MediaFrame{frame_number, datagram.subspan(kMediaHeaderSize, static_cast<std::size_t>(length))};
}

}  // namespace mirabeam

// The media datagram: an 8-byte header (frame number, payload length, both unsigned
// 32-bit big-endian) and one whole JPEG image. One datagram is one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirabeam {

inline constexpr std::size_t kMediaHeaderSize = 8;
// The most a UDP datagram over IPv4 carries (65 507) minus the header.
inline constexpr std::size_t kMaxSendablePayload = 65'499;
// A receiver reads into a 65 536-byte buffer.
inline constexpr std::size_t kReceiveBufferSize = 65'536;

struct MediaFrame {
    std::uint32_t frame_number = 0;
    std::span<const std::uint8_t> payload;  // points into the datagram read
};

// Writes header and payload into out (replacing its contents). The payload must hold 1
// to kMaxSendablePayload bytes.
void write_media_datagram(std::uint32_t frame_number, std::span<const std::uint8_t> payload,
                          std::vector<std::uint8_t>& out);

// Writes only the header into the first kMediaHeaderSize bytes of out.
void write_media_header(std::uint32_t frame_number, std::uint32_t payload_length, std::uint8_t* out);

// None when the bytes are not a frame: shorter than 9 bytes, a length of 0, or a length
// beyond the bytes received. Bytes after the payload are ignored.
std::optional<MediaFrame> read_media_datagram(std::span<const std::uint8_t> datagram);

}  // namespace mirabeam

/*
 * Draws 16 random bytes, overwrites the version and variant bits, and writes them as hex digits
 * with hyphens.
 */
#include "base/uuid.h"

#include <array>
#include <cstdint>
#include <random>

namespace mirabeam {

std::string make_uuid_v4() {
    std::random_device system_random;  // the system's random bytes
    std::array<std::uint8_t, 16> bytes;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = system_random();
        // Splits each word low byte first: 0x11223344 fills four bytes with 44, 33, 22, 11.
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace mirabeam

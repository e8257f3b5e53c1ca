// Writing and reading the media datagram, byte for byte.
#include <gtest/gtest.h>

#include "core/frames/media_datagram.h"

namespace mirabeam {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both header fields are four bytes, most significant first: the frame number, then the payload
// length. Frame 258 is 0x0102 and length 1000 is 0x03E8. The same buffer serves all three writes,
// and the exact sizes show that each write replaces what was there.
TEST(MediaDatagram, WritesHeaderThenPayload) {
    Bytes out;
    write_media_datagram(7, Bytes{0x41}, out);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 7, 0, 0, 0, 1, 0x41}));

    Bytes jpeg(1000, 0);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    write_media_datagram(258, jpeg, out);
    ASSERT_EQ(out.size(), 1008u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), (Bytes{0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x03, 0xE8, 0xFF, 0xD8}));

    // The largest case: 65,499 payload bytes (0xFFDB) and the 8-byte header make 65,507, the most
    // that a UDP datagram over IPv4 can carry.
    write_media_datagram(0xFFFFFFFFu, Bytes(kMaxSendablePayload, 1), out);
    EXPECT_EQ(out.size(), 65'507u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xDB}));
}

// With n bytes received, the length field must lie between 1 and n - 8. For 11 bytes, 3 is
// accepted whole, 2 is accepted with the last byte dropped, and 4 and 0 are refused. The length is
// unsigned: 0x80000000 must read as a huge number, not as a negative one that slips under the
// upper bound.
TEST(MediaDatagram, ReadingRules) {
    struct Case {
        const char* name;
        Bytes datagram;
        std::optional<std::pair<std::uint32_t, Bytes>> frame;
    };
    const Case cases[] = {
        {"smallest frame", {0, 0, 0, 7, 0, 0, 0, 1, 0x41}, {{7, {0x41}}}},
        {"header only", {0, 0, 0, 7, 0, 0, 0, 1}, std::nullopt},
        {"header only, zero length", {0, 0, 0, 7, 0, 0, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"length 0 with bytes after", {0, 0, 0, 1, 0, 0, 0, 0, 9, 9, 9}, std::nullopt},
        {"length n-7", {0, 0, 0, 1, 0, 0, 0, 4, 1, 2, 3}, std::nullopt},
        {"length n-8", {0, 0, 0, 1, 0, 0, 0, 3, 1, 2, 3}, {{1, {1, 2, 3}}}},
        {"shorter length drops the rest", {0, 0, 0, 1, 0, 0, 0, 2, 1, 2, 3}, {{1, {1, 2}}}},
        {"top bit set is a large length", {0, 0, 0, 1, 0x80, 0, 0, 0, 1, 2, 3}, std::nullopt},
        {"largest frame number", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 5}, {{0xFFFFFFFFu, {5}}}},
    };
    for (const auto& c : cases) {
        auto frame = read_media_datagram(c.datagram);
        ASSERT_EQ(frame.has_value(), c.frame.has_value()) << c.name;
        if (!frame) continue;
        EXPECT_EQ(frame->frame_number, c.frame->first) << c.name;
        EXPECT_EQ(Bytes(frame->payload.begin(), frame->payload.end()), c.frame->second) << c.name;
    }
}

TEST(MediaDatagram, EveryWrittenDatagramReadsBack) {
    Bytes out;
    for (std::uint32_t size : {1u, 2u, 1000u, 65'499u}) {
        Bytes payload(size);
        // Neighbouring bytes differ by 31 modulo 256, so a payload shifted by even one byte no
        // longer matches.
        for (std::uint32_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + size);
        write_media_datagram(size * 3, payload, out);
        auto frame = read_media_datagram(out);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->frame_number, size * 3);
        EXPECT_EQ(Bytes(frame->payload.begin(), frame->payload.end()), payload);
    }
}

}  // namespace
}  // namespace mirabeam

// The fingerprint that tells an unchanged screen from a changed one: every colour byte
// counts, the fourth byte and the row padding never do.
#include "core/frames/picture_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirabeam {
namespace {

struct TestPicture {
    std::uint32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;

    TestPicture(std::uint32_t w, std::uint32_t h, std::size_t padding = 0)
        : width(w), height(h), stride(w * 4 + padding), bytes(stride * h) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    std::uint8_t& at(std::uint32_t x, std::uint32_t y, int byte) { return bytes[y * stride + x * 4 + byte]; }
    platform::FrameView view() const { return {bytes.data(), width, height, stride, platform::PixelFormat::BGRX}; }
};

TEST(PictureHash, EveryColourByteCountsTheFourthByteAndPaddingDoNot) {
    // Odd widths leave a pixel beyond the last whole word of a row.
    for (std::uint32_t width : {1u, 7u, 8u, 9u, 33u}) {
        SCOPED_TRACE(width);
        const TestPicture original(width, 5, 12);
        const std::uint64_t seen = picture_hash(original.view());
        EXPECT_EQ(picture_hash(TestPicture(width, 5, 12).view()), seen) << "the same picture";

        for (std::uint32_t x : {0u, width / 2, width - 1}) {
            for (int byte = 0; byte < 4; ++byte) {
                TestPicture changed = original;
                changed.at(x, 4, byte) ^= 0x01;
                if (byte == 3) EXPECT_EQ(picture_hash(changed.view()), seen) << "the fourth byte at " << x;
                else EXPECT_NE(picture_hash(changed.view()), seen) << "byte " << byte << " at " << x;
            }
        }
        TestPicture padded = original;
        padded.bytes[original.stride - 1] ^= 0xFF;  // padding after the first row
        EXPECT_EQ(picture_hash(padded.view()), seen);
    }
}

TEST(PictureHash, TheSizeCountsAndSwappedPixelsDiffer) {
    TestPicture wide(2, 1), tall(1, 2);
    tall.bytes = wide.bytes;  // the same eight bytes, as one row or as two
    EXPECT_NE(picture_hash(wide.view()), picture_hash(tall.view()));

    TestPicture swapped(16, 1);
    const std::uint64_t before = picture_hash(swapped.view());
    for (int byte = 0; byte < 4; ++byte) std::swap(swapped.at(2, 0, byte), swapped.at(9, 0, byte));
    EXPECT_NE(picture_hash(swapped.view()), before);
}

}  // namespace
}  // namespace mirabeam

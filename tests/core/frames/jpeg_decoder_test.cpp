// Decoding received frames: the pixels of the picture that was encoded, row by row, and a
// clear failure for bytes that are no picture or claim an impossible size.
#include "core/frames/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/frames/jpeg_encoder.h"
#include "support/test_pictures.h"

namespace mirabeam {
namespace {

// Four quadrants of plain colours (BGRX), so that a swapped channel or a flipped row shows.
testing::Picture quadrants(std::uint32_t width, std::uint32_t height) {
    testing::Picture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
    const std::uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // B, G, R
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            std::uint8_t* p = &picture.pixels[(std::size_t{y} * width + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return picture;
}

TEST(JpegDecoder, GivesBackThePictureThatWasEncodedOfEverySizeInTurn) {
    JpegEncoder encoder;
    JpegDecoder decoder;
    DecodedPicture decoded;
    for (auto [w, h] : {std::pair{64u, 48u}, std::pair{200u, 120u}, std::pair{33u, 17u}}) {
        const testing::Picture picture = quadrants(w, h);
        auto jpeg = encoder.encode(picture.view(), 95);
        ASSERT_TRUE(jpeg);
        const std::vector<std::uint8_t> bytes(jpeg.value().begin(), jpeg.value().end());
        ASSERT_TRUE(decoder.decode(bytes, decoded));
        ASSERT_EQ(decoded.width, static_cast<int>(w));
        ASSERT_EQ(decoded.height, static_cast<int>(h));
        ASSERT_EQ(decoded.pixels.size(), std::size_t{w} * h * 4);
        // The middle of each quadrant, away from the blurred edges.
        for (auto [x, y] : {std::pair{w / 4, h / 4}, std::pair{3 * w / 4, h / 4}, std::pair{w / 4, 3 * h / 4},
                            std::pair{3 * w / 4, 3 * h / 4}}) {
            const std::uint8_t* got = &decoded.pixels[(std::size_t{y} * w + x) * 4];
            const std::uint8_t* want = &picture.pixels[(std::size_t{y} * w + x) * 4];
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_LE(std::abs(got[channel] - want[channel]), 24) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(JpegDecoder, RefusesWhatIsNoPicture) {
    JpegDecoder decoder;
    DecodedPicture decoded;
    // A JPEG start whose header claims 65 535 × 65 535 pixels (SOF0), then nothing.
    const std::vector<std::uint8_t> huge = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03,
                                            0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(20000, 0x5a),
                              std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}, huge}) {
        EXPECT_FALSE(decoder.decode(bytes, decoded)) << bytes.size() << " bytes";
        EXPECT_LE(decoded.pixels.size(), std::size_t{7680} * 4320 * 4);
    }
}

}  // namespace
}  // namespace mirabeam

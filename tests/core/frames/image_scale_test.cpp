// Downscaling of 4-byte pixels: exact halving and area averaging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/frames/image_scale.h"

namespace mirabeam {
namespace {

struct Pixels {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;

    // The view points into bytes, so it holds only while this object lives and its vector is not
    // resized.
    platform::FrameView view() const { return {bytes.data(), width, height, stride, platform::PixelFormat::BGRX}; }
    // Rows are stride bytes apart, which can be more than width * 4; c counts the bytes within a
    // pixel from 0 to 3.
    std::uint8_t at(std::uint32_t x, std::uint32_t y, int c) const { return bytes[stride * y + std::size_t{x} * 4 + static_cast<std::size_t>(c)]; }
};

// Random bytes in every channel; rows padded with `padding` extra bytes of 0xEE.
Pixels random_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed, std::size_t padding = 0) {
    Pixels p{{}, width, height, std::size_t{width} * 4 + padding};
    p.bytes.assign(p.stride * height, 0xEE);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Takes the top byte of each 32-bit number. The sequence of mt19937 is fixed by the C++
        // standard, so a seed gives the same picture on every platform.
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) p.bytes[p.stride * y + i] = static_cast<std::uint8_t>(rng() >> 24);
    }
    return p;
}

// A picture in exact numbers, one channel after another per pixel.
struct Exact {
    std::vector<double> v;
    std::uint32_t width = 0, height = 0;
    double at(std::uint32_t x, std::uint32_t y, int c) const { return v[(std::size_t{y} * width + x) * 4 + static_cast<std::size_t>(c)]; }
};

// What the scaler promises: exact halvings (an odd last column or row left out) while the
// result is still at least the target, then each output pixel the mean of the area it
// covers.
Exact expected_scaling(const Pixels& p, std::uint32_t width, std::uint32_t height) {
    Exact e{{}, p.width, p.height};
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            for (int c = 0; c < 4; ++c) e.v.push_back(p.at(x, y, c));
        }
    }
    // Both sides must still reach the target after halving. 64x48 to 28x21 halves once, to 32x24,
    // and stops because 16 < 28. 37x29 to 37x11 doesn't halve at all, since 18 < 37, although the
    // rows alone would allow it. Integer division leaves out an odd last column or row: 67 becomes
    // 33.
    while (e.width / 2 >= width && e.height / 2 >= height) {
        Exact half{{}, e.width / 2, e.height / 2};
        for (std::uint32_t y = 0; y < half.height; ++y) {
            for (std::uint32_t x = 0; x < half.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // The mean stays unrounded here while the scaler stores bytes, which is why
                    // the tolerances below grow with the number of halvings.
                    half.v.push_back((e.at(2 * x, 2 * y, c) + e.at(2 * x + 1, 2 * y, c) + e.at(2 * x, 2 * y + 1, c) +
                                      e.at(2 * x + 1, 2 * y + 1, c)) / 4);
                }
            }
        }
        e = std::move(half);
    }
    // Source pixels per output pixel in each direction, measured on the halved picture and not on
    // the original.
    const double rx = static_cast<double>(e.width) / width, ry = static_cast<double>(e.height) / height;
    Exact out{{}, width, height};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double x0 = x * rx, x1 = (x + 1) * rx, y0 = y * ry, y1 = (y + 1) * ry;
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                // Starts at the source row containing the upper edge and ends before the lower
                // one. The test against e.height is needed because y1 can come out slightly above
                // the height through rounding, and the loop would then read past the last row.
                for (auto sy = static_cast<std::uint32_t>(y0); sy < e.height && sy < y1; ++sy) {
                    const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                    for (auto sx = static_cast<std::uint32_t>(x0); sx < e.width && sx < x1; ++sx) {
                        // Each source pixel counts by the area it shares with the output pixel.
                        // From 64 to 48 columns rx is 4/3, so output column 1 covers 1.33 to 2.67
                        // and takes 2/3 of column 1 and 2/3 of column 2; dividing by rx makes that
                        // half of each.
                        sum += (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) * wy * e.at(sx, sy, c);
                    }
                }
                out.v.push_back(sum / (rx * ry));
            }
        }
    }
    return out;
}

// Largest difference of any single byte from the exact result. The source must be the picture that
// out was scaled from, and out is read through its own stride, which may include padding.
double worst_error(const Pixels& source, const platform::FrameView& out) {
    const Exact want = expected_scaling(source, out.width, out.height);
    double worst = 0.0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const double got = out.pixels[out.stride * y + std::size_t{x} * 4 + static_cast<std::size_t>(c)];
                worst = std::max(worst, std::abs(got - want.at(x, y, c)));
            }
        }
    }
    return worst;
}

TEST(ImageScale, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
    struct Case {
        std::uint32_t from_w, from_h, to_w, to_h;
        // Rounding to the nearest byte costs up to 0.5 each time, so one halving is allowed 0.5
        // and three are allowed 1.5. Averaging gets slightly more than 0.5, and halving followed
        // by averaging 1.1.
        double tolerance;  // each halving rounds once more
    };
    const Case cases[] = {
        {64, 48, 60, 45, 0.6},    // 15/16
        {64, 48, 48, 36, 0.6},    // 3/4
        {64, 48, 36, 27, 0.6},    // 9/16
        {64, 48, 63, 48, 0.6},    // one side almost unchanged
        {64, 48, 64, 47, 0.6},    // the other
        {64, 48, 32, 24, 0.5},    // exact halving
        {64, 48, 28, 21, 1.1},    // 7/16: halving, then averaging
        {64, 48, 8, 6, 1.5},      // halving three times
        {67, 35, 25, 13, 1.1},    // odd sides
        {37, 29, 37, 11, 0.6},    // only rows shrink, by more than two
        {3, 500, 1, 150, 1.1},    // a sliver
        {40, 30, 1, 1, 2.0},      // everything into one pixel
        {1000, 2, 17, 1, 1.1},    // columns shrink by more than fifty
    };
    for (const Case& c : cases) {
        // The seed comes from the sizes, so a failing case fails again with the same picture.
        const Pixels source = random_pixels(c.from_w, c.from_h, c.from_w * 31 + c.to_w);
        ImageScaler scaler;
        const platform::FrameView out = scaler.scale(source.view(), c.to_w, c.to_h);
        ASSERT_EQ(out.width, c.to_w);
        ASSERT_EQ(out.height, c.to_h);
        ASSERT_GE(out.stride, std::size_t{c.to_w} * 4);
        EXPECT_LE(worst_error(source, out), c.tolerance) << c.from_w << "x" << c.from_h << " -> " << c.to_w << "x" << c.to_h;
    }
}

TEST(ImageScale, FlatColourStaysExactlyTheSame) {
    // A flat picture must stay flat whatever the ratio. If the weights of an output pixel added up
    // to slightly less than one, 200 could turn into 199.
    const std::uint32_t sizes[][2] = {{1920, 1080}, {1800, 1013}, {1440, 810}, {1080, 608}, {960, 540}, {840, 473}, {481, 270}, {1, 1}};
    Pixels source{{}, 1920, 1080, 1920 * 4};
    source.bytes.resize(source.stride * source.height);
    for (std::size_t i = 0; i < source.bytes.size(); i += 4) {
        // Four different values, so that mixed-up channels show as well.
        source.bytes[i] = 200;
        source.bytes[i + 1] = 100;
        source.bytes[i + 2] = 1;
        source.bytes[i + 3] = 255;
    }
    ImageScaler scaler;
    for (const auto& size : sizes) {
        const platform::FrameView out = scaler.scale(source.view(), size[0], size[1]);
        int wrong = 0;
        for (std::uint32_t y = 0; y < out.height; ++y) {
            const std::uint8_t* row = out.pixels + out.stride * y;
            for (std::uint32_t x = 0; x < out.width; ++x) {
                // Adds one per wrong pixel, which leaves a single check for each size and not one
                // for each of up to two million pixels.
                wrong += row[x * 4] != 200 || row[x * 4 + 1] != 100 || row[x * 4 + 2] != 1 || row[x * 4 + 3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0) << size[0] << "x" << size[1];
    }
}

TEST(ImageScale, HalvingRoundsTheMeanOfEachBlock) {
    // One 2x2 block per case, the same value in all four channels.
    const std::uint8_t blocks[][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {255, 255, 255, 254}, {10, 20, 30, 40}};
    // The mean is rounded to the nearest with halves upward, as in (sum + 2) / 4: a sum of 1 gives
    // 0, 2 gives 1, and 1019 gives 255.
    const std::uint8_t expected[] = {0, 0, 1, 1, 255, 25};
    // Wide enough for the vector path and its scalar tail: 9 blocks side by side.
    for (std::size_t b = 0; b < std::size(blocks); ++b) {
        Pixels source{{}, 18, 2, 18 * 4 + 8};
        source.bytes.assign(source.stride * 2, 0);
        for (std::uint32_t x = 0; x < 18; ++x) {
            for (std::uint32_t y = 0; y < 2; ++y) {
                // Repeats the block across the row; its four values are top left, top right,
                // bottom left and bottom right.
                const std::uint8_t v = blocks[b][y * 2 + x % 2];
                std::fill_n(source.bytes.begin() + static_cast<std::ptrdiff_t>(source.stride * y + x * 4), 4, v);
            }
        }
        std::vector<std::uint8_t> out;
        const platform::FrameView half = halve(source.view(), out);
        ASSERT_EQ(half.width, 9u);
        ASSERT_EQ(half.height, 1u);
        // The result is one row of 9 pixels, so its 36 bytes can be read without regard to the
        // stride.
        for (std::uint32_t i = 0; i < 9 * 4; ++i) EXPECT_EQ(half.pixels[i], expected[b]) << "block " << b << " byte " << i;
    }
}

TEST(ImageScale, RowPaddingAndEarlierSizesDoNotLeakIn) {
    // 36 bytes of padding make a stride of 836. The packed copy holds the same pixels at stride
    // 800, so any difference in the results would come from the padding or from what the reused
    // scaler kept.
    const Pixels padded = random_pixels(200, 120, 7, 36);
    Pixels packed{{}, 200, 120, 800};
    for (std::uint32_t y = 0; y < 120; ++y) {
        packed.bytes.insert(packed.bytes.end(), padded.bytes.begin() + static_cast<std::ptrdiff_t>(padded.stride * y),
                            padded.bytes.begin() + static_cast<std::ptrdiff_t>(padded.stride * y + 800));
    }
    // Sizes go down, up and down again, and two of them return after others, so leftovers of a
    // larger or smaller run would show.
    const std::uint32_t sizes[][2] = {{150, 90}, {100, 60}, {87, 52}, {150, 90}, {25, 15}, {87, 52}};
    ImageScaler reused;
    for (const auto& size : sizes) {
        const platform::FrameView a = reused.scale(padded.view(), size[0], size[1]);
        // Copied out together with any row padding. The vectors are equal only if both scalers
        // also chose the same stride.
        const std::vector<std::uint8_t> got(a.pixels, a.pixels + a.stride * a.height);
        ImageScaler fresh;
        const platform::FrameView b = fresh.scale(packed.view(), size[0], size[1]);
        EXPECT_EQ(got, std::vector<std::uint8_t>(b.pixels, b.pixels + b.stride * b.height)) << size[0] << "x" << size[1];
    }
}

TEST(ImageScale, ScaledLengthRoundsAndNeverReachesZero) {
    struct Case {
        std::uint32_t length;
        double factor;
        std::uint32_t expected;
    };
    // 1080 * 15/32 = 506.25 rounds to 506. 5 * 0.01 = 0.05 would round to 0 and is raised to 1,
    // while a factor above 1 does not enlarge: 100 * 1.5 stays 100.
    const Case cases[] = {{1920, 1.0, 1920}, {1080, 15.0 / 32, 506}, {1920, 15.0 / 32, 900}, {1080, 0.125, 135},
                          {1366, 0.5, 683}, {5, 0.01, 1}, {1, 0.5, 1}, {100, 1.5, 100}};
    for (const Case& c : cases) EXPECT_EQ(scaled_length(c.length, c.factor), c.expected) << c.length << " * " << c.factor;
}

}  // namespace
}  // namespace mirabeam

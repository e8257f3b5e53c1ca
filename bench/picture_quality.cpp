/*
 * Measures a JPEG against its source by decoding it, enlarging it to the source's size and turning
 * the mean squared colour difference into decibels. The enlarged picture is never stored whole:
 * column positions and weights are worked out once, then each output row is blended from two
 * decoded rows and compared on the fly. Each call overwrites the object's buffers, so one object
 * must not serve two calls at a time.
 */
#include "picture_quality.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace mirabeam::bench {

PictureQuality::PictureQuality() : decoder_(tjInitDecompress()) {}
PictureQuality::~PictureQuality() { tjDestroy(decoder_); }

double psnr_of_mse(double mse) {
    // Identical pictures have no error to divide by, so they get a fixed 99. An error of 1 gives
    // about 48.13 dB.
    if (mse <= 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double PictureQuality::psnr(std::span<const std::uint8_t> jpeg, const platform::FrameView& original) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colourspace) != 0) {
        return -1.0;
    }
    // Decoding into the original's channel order lets the comparison match bytes by position.
    const int format = original.format == platform::PixelFormat::BGRX ? TJPF_BGRX : TJPF_RGBX;
    decoded_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (tjDecompress2(decoder_, jpeg.data(), static_cast<unsigned long>(jpeg.size()), decoded_.data(), width, 0, height,
                      format, 0) != 0) {
        return -1.0;
    }
    const auto jw = static_cast<std::uint32_t>(width), jh = static_cast<std::uint32_t>(height);
    const std::uint32_t ow = original.width, oh = original.height;

    // Bilinear sampling at pixel centres, 8-bit fractions.
    column_index_.resize(ow);
    column_weight_.resize(ow);
    for (std::uint32_t x = 0; x < ow; ++x) {
        // With a 960-wide JPEG and a 1920-wide original, x = 1 maps to 1.5 * 960 / 1920 - 0.5 =
        // 0.25, which is column 0 with weight 64 of 256. x = 0 maps to -0.25 and is clamped to 0.
        const double sx = std::clamp((x + 0.5) * jw / ow - 0.5, 0.0, static_cast<double>(jw - 1));
        const auto x0 = static_cast<std::uint32_t>(sx);
        column_index_[x] = x0;
        column_weight_[x] = x0 + 1 < jw ? static_cast<std::uint16_t>(std::lround((sx - x0) * 256)) : 0;
    }
    // One spare pixel past the row's end, because the comparison reads the right neighbour even
    // for the last column, where its weight is 0.
    const std::size_t values = std::size_t{jw} * 4 + 4;
    upper_.assign(values, 0);

    double total = 0.0;
    for (std::uint32_t y = 0; y < oh; ++y) {
        const double sy = std::clamp((y + 0.5) * jh / oh - 0.5, 0.0, static_cast<double>(jh - 1));
        const auto y0 = static_cast<std::uint32_t>(sy);
        const std::uint32_t y1 = std::min(y0 + 1, jh - 1);
        const auto fy = static_cast<std::int32_t>(std::lround((sy - y0) * 256));
        const std::uint8_t* r0 = decoded_.data() + std::size_t{y0} * jw * 4;
        const std::uint8_t* r1 = decoded_.data() + std::size_t{y1} * jw * 4;
        // Left undivided to keep the fraction: values reach 255 * 256 = 65280, and 255 * 65536
        // after the horizontal weights, which still fits 32 bits.
        for (std::size_t i = 0; i < std::size_t{jw} * 4; ++i) upper_[i] = r0[i] * (256 - fy) + r1[i] * fy;
        for (std::size_t c = 0; c < 4; ++c) upper_[std::size_t{jw} * 4 + c] = upper_[std::size_t{jw - 1} * 4 + c];

        const std::uint8_t* row = original.pixels + original.stride * y;
        std::int64_t sum = 0;
        for (std::uint32_t x = 0; x < ow; ++x) {
            const std::int32_t* p = upper_.data() + std::size_t{column_index_[x]} * 4;
            const std::int32_t fx = column_weight_[x];
            for (int c = 0; c < 3; ++c) {
                // The vertical and horizontal weights multiply to 65536, so adding half of that,
                // 32768, makes the shift round to the nearest value.
                const std::int32_t v = (p[c] * (256 - fx) + p[c + 4] * fx + 32768) >> 16;
                const std::int32_t d = v - row[std::size_t{x} * 4 + static_cast<std::size_t>(c)];
                sum += d * d;
            }
        }
        total += static_cast<double>(sum);
    }
    return psnr_of_mse(total / (static_cast<double>(ow) * oh * 3));
}

}  // namespace mirabeam::bench

// Downscaling of 4-byte pixels (BGRX or RGBX; every byte is averaged on its own, so the
// order does not matter) by area averaging: each output pixel is the mean of the input
// area it covers. Exact halving has a fast path; other sizes are reached by halving as
// long as the result is still at least the target, then one area-average pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/capture.h"

namespace mirabeam {

// The size of a picture scaled by a factor, rounded, never 0.
std::uint32_t scaled_length(std::uint32_t length, double factor);

// Keeps its buffers and weight tables from call to call, so that a steady stream of
// pictures of one size allocates nothing.
class ImageScaler {
public:
    // A picture of width x height (each at most the source's, at least 1). The result
    // has the source's pixel format and stays valid until the next call; asking for the
    // source's own size returns the source itself.
    platform::FrameView scale(const platform::FrameView& source, std::uint32_t width, std::uint32_t height);

private:
    struct Axis {
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        int taps = 0;                      // input pixels an output pixel reads, at most
        std::vector<std::uint32_t> first;  // per output pixel: its first input pixel
        std::vector<std::uint16_t> weights;  // per output pixel: `taps` fractions of 65 536
    };
    // False when the axis already has this plan.
    static bool plan(Axis& axis, std::uint32_t from, std::uint32_t to);

    platform::FrameView area_average(const platform::FrameView& source, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t>& out);

    std::vector<std::uint8_t> halved_[2];  // alternating targets of the halving steps
    std::vector<std::uint8_t> result_;
    std::vector<std::uint16_t> row_;          // one row after the vertical pass
    Axis columns_;
    Axis rows_;
    std::vector<std::uint16_t> column_pairs_;  // the column weights laid out for SIMD
};

// One exact 2:1 box step for sides of at least 2: out is (source.width / 2) x
// (source.height / 2), each pixel the rounded mean of a 2x2 block (an odd last column or
// row is left out).
platform::FrameView halve(const platform::FrameView& source, std::vector<std::uint8_t>& out);

}  // namespace mirabeam

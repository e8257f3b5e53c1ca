// How close a JPEG comes to the picture it was made from, as a viewer sees it: decoded,
// scaled back up to the picture's size (bilinear, as a receiver shows it full screen)
// and compared colour by colour.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/capture.h"

namespace mirabeam::bench {

class PictureQuality {
public:
    PictureQuality();
    ~PictureQuality();
    PictureQuality(const PictureQuality&) = delete;
    PictureQuality& operator=(const PictureQuality&) = delete;

    // Peak signal-to-noise ratio in dB over the three colour channels of the whole
    // picture; a negative number when the JPEG does not decode.
    double psnr(std::span<const std::uint8_t> jpeg, const platform::FrameView& original);

private:
    void* decoder_;
    std::vector<std::uint8_t> decoded_;
    std::vector<std::uint32_t> column_index_;
    std::vector<std::uint16_t> column_weight_;
    std::vector<std::int32_t> upper_, lower_;
};

// The mean squared error of two pictures of the same size over the three colour
// channels, converted to dB.
double psnr_of_mse(double mse);

}  // namespace mirabeam::bench

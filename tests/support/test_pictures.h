// Desktop pictures made in code, the same on every machine: a page of small text, a
// photograph-like landscape, and a mix of both. Used by the fitter's tests and by the
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/capture.h"

namespace mirabeam::testing {

enum class Scene {
    TextPage,    // windows full of small dark glyph-like strokes on light backgrounds
    Photograph,  // a landscape: sky, ridges, textured ground, sensor grain
    Mixed,       // a text sidebar and toolbar around a large photograph
};

std::string_view scene_name(Scene scene);

// A picture of 4-byte BGRX pixels, rows packed, the fourth byte 255.
struct Picture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    platform::FrameView view() const {
        return {pixels.data(), width, height, std::size_t{width} * 4, platform::PixelFormat::BGRX};
    }
};

// Text and detail sizes follow the height (a 2160-line picture looks like a 1080-line one
// shown at twice the pixel density).
Picture make_picture(Scene scene, std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

}  // namespace mirabeam::testing

// The pictures the benchmarks cast: three 1920x1080 desktops made in code (a text-heavy
// user interface, a photograph-like landscape, a mix), a 3840x2160 user interface, and a
// real photograph when Debian's lomiri-wallpapers-16.04 is installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/test_pictures.h"

namespace mirabeam::bench {

struct BenchPicture {
    std::string name;
    testing::Picture picture;
    int quality;  // the cast's quality for this screen size
};

// A CC0 photograph (Clemens Engelhardt, "seeding") shipped by lomiri-wallpapers-16.04.
inline constexpr const char* kPhotographPath = "/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg";

// A JPEG file cut to the picture's aspect ratio around its centre and scaled down to
// width x height; none when it cannot be read or is smaller.
std::optional<testing::Picture> load_photograph(const std::string& path, std::uint32_t width, std::uint32_t height);

// The 1920x1080 pictures, then (with_4k) the 3840x2160 one.
std::vector<BenchPicture> bench_pictures(bool with_4k);

}  // namespace mirabeam::bench

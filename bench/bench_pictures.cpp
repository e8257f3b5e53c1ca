/*
 * Supplies the benchmarks with their input pictures as one list. Generated scenes come first, then
 * a photograph decoded from a JPEG on disk, cropped and scaled to the same 1920x1080, and last the
 * optional large text page. When the photograph does not load it is left out with a note on
 * stderr, so the list's length is not fixed.
 */
#include "bench_pictures.h"

#include <turbojpeg.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/frames/image_scale.h"

namespace mirabeam::bench {

std::optional<testing::Picture> load_photograph(const std::string& path, std::uint32_t width, std::uint32_t height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    std::vector<std::uint8_t> pixels;
    bool ok = tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) == 0;
    if (ok) {
        pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        // Pitch 0 tells TurboJPEG that rows are packed, w * 4 bytes each, which matches the buffer
        // size above and the stride used below.
        ok = tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), w, 0, h, TJPF_BGRX, 0) == 0;
    }
    tjDestroy(decoder);
    if (!ok) return std::nullopt;

    // The centre part with the target's aspect ratio.
    auto crop_w = static_cast<std::uint32_t>(w), crop_h = static_cast<std::uint32_t>(h);
    // Cross-multiplying in 64 bits compares the two ratios without rounding. A 4000x3000 photo for
    // 1920x1080 gives 4,320,000 against 5,760,000, so the height is cut to 4000 * 1080 / 1920 =
    // 2250 rows and the crop starts (3000 - 2250) / 2 = 375 rows down.
    if (std::uint64_t{crop_w} * height > std::uint64_t{crop_h} * width) {
        crop_w = static_cast<std::uint32_t>(std::uint64_t{crop_h} * width / height);
    } else {
        crop_h = static_cast<std::uint32_t>(std::uint64_t{crop_w} * height / width);
    }
    // From here on the picture is scaled down or kept at its size, never enlarged.
    if (crop_w < width || crop_h < height) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    const std::uint8_t* origin = pixels.data() + stride * ((static_cast<std::uint32_t>(h) - crop_h) / 2) +
                                 std::size_t{(static_cast<std::uint32_t>(w) - crop_w) / 2} * 4;
    ImageScaler scaler;
    const platform::FrameView scaled = scaler.scale({origin, crop_w, crop_h, stride, platform::PixelFormat::BGRX}, width, height);
    testing::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(std::size_t{width} * height * 4);
    // The scaled view has its own stride, so rows are copied one at a time into the packed
    // picture.
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = scaled.pixels + scaled.stride * y;
        std::copy(row, row + std::size_t{width} * 4, picture.pixels.data() + std::size_t{width} * 4 * y);
    }
    return picture;
}

std::vector<BenchPicture> bench_pictures(bool with_4k) {
    using testing::Scene;
    std::vector<BenchPicture> out;
    for (Scene scene : {Scene::TextPage, Scene::Photograph, Scene::Mixed}) {
        out.push_back({std::string(testing::scene_name(scene)), testing::make_picture(scene, 1920, 1080), 80});
    }
    if (auto photo = load_photograph(kPhotographPath, 1920, 1080)) {
        out.push_back({"real photo", std::move(*photo), 80});
    } else {
        std::fprintf(stderr, "bench: %s is missing (Debian package lomiri-wallpapers-16.04); no real photograph\n", kPhotographPath);
    }
    if (with_4k) out.push_back({"4k text-heavy", testing::make_picture(Scene::TextPage, 3840, 2160), 90});
    return out;
}

}  // namespace mirabeam::bench

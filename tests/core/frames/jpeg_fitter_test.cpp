// The JPEG fitter: the best-looking JPEG that fits one media datagram.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/frames/image_scale.h"
#include "core/frames/jpeg_encoder.h"
#include "core/frames/jpeg_fitter.h"
#include "support/test_pictures.h"

namespace mirabeam {
namespace {

using testing::make_picture;
using testing::Picture;
using testing::Scene;
using FitStatus = FitResult::Status;

// The result of one test decode: rgb holds three bytes per pixel, rows packed with no padding. An
// empty rgb means the bytes could not be decoded.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Reads the header first, because the pixel buffer can only be sized once width and height are
// known, then decompresses into it. Either step failing leaves rgb empty, and that is what the
// desktop test asserts on before it compares anything.
Decoded decode(std::span<const std::uint8_t> jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colourspace) == 0) {
        d.rgb.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 3);
        // Pitch 0 tells TurboJPEG that rows are tightly packed, width * 3 bytes each, which
        // matches the resize above. A failure part way resets the whole struct, so half-decoded
        // pixels never reach a comparison.
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d = {};
    }
    tjDestroy(h);
    return d;
}

// Mean of each colour channel, red first; BGRX pictures are read as such.
std::array<double, 3> mean_rgb(const std::uint8_t* pixels, std::size_t count, int bytes_per_pixel, bool bgr) {
    std::array<double, 3> sum{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + i * static_cast<std::size_t>(bytes_per_pixel);
        // In BGRX, red is byte 2 and blue is byte 0; in RGB it is the other way round. Green is
        // byte 1 in both, so only the outer two indexes depend on the flag.
        sum[0] += p[bgr ? 2 : 0];
        sum[1] += p[1];
        sum[2] += p[bgr ? 0 : 2];
    }
    for (double& v : sum) v /= static_cast<double>(count);
    return sum;
}

// The size of a JPEG of the picture scaled to w x h at quality q.
std::size_t jpeg_size(const platform::FrameView& picture, std::uint32_t w, std::uint32_t h, int q) {
    // A new scaler and encoder for each call keep this measurement independent of the fitter under
    // test and of whatever it remembers from earlier frames.
    ImageScaler scaler;
    JpegEncoder encoder;
    auto jpeg = encoder.encode(scaler.scale(picture, w, h), q);
    // A failed encode counts as 0 bytes. The callers expect a size above the limit, so a failure
    // here breaks the test instead of passing for a JPEG that is too large.
    return jpeg ? jpeg->size() : 0;
}

// The match is on the exact string: 720p gives 60, 4k gives 90, and the rest of the table gives
// 80. A capital letter or a stray space is enough to miss, so "4K" and "4k " both land on 80.
TEST(JpegQuality, FollowsTheConfiguredResolutionExactly) {
    const std::pair<const char*, int> cases[] = {{"720p", 60}, {"4k", 90},  {"1080p", 80}, {"4K", 80}, {"720P", 80},
                                                 {"", 80},     {"8k", 80},  {"4k ", 80},   {" 720p", 80}};
    for (const auto& [resolution, quality] : cases) EXPECT_EQ(jpeg_quality_for(resolution), quality) << '"' << resolution << '"';
}

// Checks each fit from three sides: the numbers the fitter reports, the JPEG decoded again, and,
// for the 1920-wide scenes, sizes measured separately by jpeg_size to show that no better choice
// was passed over.
TEST(JpegFitter, DesktopsFitOneDatagramAndKeepTheirShapeAndColours) {
    struct Case {
        Scene scene;
        std::uint32_t width, height;
        int quality;
    };
    const Case cases[] = {
        {Scene::TextPage, 1920, 1080, 80}, {Scene::Photograph, 1920, 1080, 80}, {Scene::Mixed, 1920, 1080, 80},
        {Scene::TextPage, 3840, 2160, 90}, {Scene::Photograph, 3840, 2160, 90}, {Scene::Mixed, 3840, 2160, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(testing::scene_name(c.scene)) + " " + std::to_string(c.width));
        const Picture picture = make_picture(c.scene, c.width, c.height);
        JpegFitter fitter(c.quality);
        const FitResult fit = fitter.fit(picture.view());
        ASSERT_EQ(fit.status, FitStatus::Fitted) << fit.error;
        EXPECT_LE(fit.jpeg.size(), kMaxSendablePayload);
        EXPECT_GE(fit.quality, kJpegQualityFloor);
        EXPECT_LE(fit.quality, c.quality);
        EXPECT_GE(fit.encodes, 1);

        const Decoded d = decode(fit.jpeg);
        ASSERT_FALSE(d.rgb.empty());
        EXPECT_EQ(d.width, static_cast<int>(fit.width));
        EXPECT_EQ(d.height, static_cast<int>(fit.height));
        // Each of these scenes is too heavy for one datagram at full size, so the fitter has to
        // shrink it. A fit at the original width would mean the scene no longer exercises scaling.
        EXPECT_LT(fit.width, c.width);
        // The reported scale comes from the rounded width, not from the step that was asked for:
        // 960 of 1920 is exactly 0.5. The height is rounded separately, which is why it gets a
        // tolerance of one pixel.
        EXPECT_DOUBLE_EQ(fit.scale, static_cast<double>(fit.width) / c.width);
        EXPECT_NEAR(static_cast<double>(fit.height), c.height * fit.scale, 1.0);

        // Scaling and compression change single pixels but should barely move the average, so each
        // channel's mean may differ by at most 3 out of 255. The counts divide by 4 and by 3
        // because the source has four bytes per pixel and the decoded picture three.
        const auto want = mean_rgb(picture.pixels.data(), picture.pixels.size() / 4, 4, true);
        const auto got = mean_rgb(d.rgb.data(), d.rgb.size() / 3, 3, false);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 3.0) << "channel " << i;

        // The first choice that fits: a higher quality at this size does not, and no larger
        // size does at its floor (exact halvings go lower than the sizes between).
        if (c.width == 1920) {
            // Comparing doubles with == works here because 1, 1/2, 1/4 and 1/8 are exact in
            // binary, and 960 / 1920 gives precisely 0.5.
            const bool at_halving = fit.scale == 1.0 || fit.scale == 0.5 || fit.scale == 0.25 || fit.scale == 0.125;
            EXPECT_GE(fit.quality, at_halving ? kJpegQualityFloor : kJpegBlurredSizeFloor);
            // At the configured quality there is nothing higher to try. Below it, one step more
            // must overflow the datagram, or the fitter gave away quality it could have kept.
            if (fit.quality < c.quality) {
                EXPECT_GT(jpeg_size(picture.view(), fit.width, fit.height, fit.quality + 1), kMaxSendablePayload);
            }
            // Walks the scales larger than the chosen one and stops at the first that is no wider,
            // which relies on the list running from large to small. With a fit 960 wide, 1920 is
            // checked and the 0.5 step ends the loop.
            for (double s : jpeg_fit_scales()) {
                if (scaled_length(c.width, s) <= fit.width) break;
                const bool halving = s == 1.0 || s == 0.5 || s == 0.25 || s == 0.125;  // exact for 1920x1080
                const int floor = halving ? kJpegQualityFloor : kJpegBlurredSizeFloor;
                // If a larger size overflows even at the lowest quality allowed for it, no
                // permitted quality would have fitted there, so passing it over was right.
                EXPECT_GT(jpeg_size(picture.view(), scaled_length(c.width, s), scaled_length(c.height, s), floor), kMaxSendablePayload)
                    << "scale " << s << " at quality " << floor;
            }
        }
    }
}

// A picture that fits as it is must be left alone. One encode proves that the first attempt is
// full size at the configured quality, with no search around it.
TEST(JpegFitter, SmallPictureGoesOutWholeAtTheConfiguredQuality) {
    const Picture picture = make_picture(Scene::Photograph, 320, 240);
    for (int quality : {60, 80, 90}) {
        JpegFitter fitter(quality);
        const FitResult fit = fitter.fit(picture.view());
        ASSERT_EQ(fit.status, FitStatus::Fitted) << fit.error;
        EXPECT_EQ(fit.quality, quality);
        EXPECT_EQ(fit.scale, 1.0);
        EXPECT_EQ(fit.width, 320u);
        EXPECT_EQ(fit.height, 240u);
        EXPECT_EQ(fit.encodes, 1);
    }
}

// The fourth byte of a BGRX pixel carries no colour. Two pictures that differ only in that byte
// must give identical JPEG bytes, both straight from the source and after the scaler has averaged
// pixels.
TEST(JpegFitter, FourthByteNeverReachesTheJpeg) {
    // Whole, and scaled down to fit a small limit.
    const std::size_t limits[] = {kMaxSendablePayload, 6000};
    const Picture opaque = make_picture(Scene::Mixed, 480, 270);
    Picture noisy = opaque;
    std::mt19937 rng(5);
    // Starts at byte 3 and steps by 4, so only the unused byte of each pixel changes. The fixed
    // seed gives the same noise on every run.
    for (std::size_t i = 3; i < noisy.pixels.size(); i += 4) noisy.pixels[i] = static_cast<std::uint8_t>(rng());
    for (std::size_t limit : limits) {
        // One fitter for each picture, so both start with no history and the second cannot settle
        // differently because of the first.
        JpegFitter a(80, limit), b(80, limit);
        const FitResult fa = a.fit(opaque.view());
        const std::vector<std::uint8_t> first(fa.jpeg.begin(), fa.jpeg.end());
        const FitResult fb = b.fit(noisy.view());
        ASSERT_EQ(fa.status, FitStatus::Fitted);
        ASSERT_EQ(fb.status, FitStatus::Fitted);
        EXPECT_EQ(first, std::vector<std::uint8_t>(fb.jpeg.begin(), fb.jpeg.end())) << "limit " << limit;
    }
    // Makes sure the 6000-byte limit really forces a smaller size; otherwise the loop above would
    // have tested the unscaled path twice.
    EXPECT_LT(JpegFitter(80, 6000).fit(opaque.view()).scale, 1.0);
}

TEST(JpegFitter, BgrxAndRgbxOfOnePictureGiveTheSameColours) {
    // A photograph with a pure red band across the top.
    Picture bgrx = make_picture(Scene::Photograph, 640, 360);
    // Covers the top 40 rows of the 640-wide picture. Blue and green go to 0 and red to 255, which
    // gives a colour that looks plainly wrong if the channels are swapped.
    for (std::size_t i = 0; i < std::size_t{640} * 40 * 4; i += 4) {
        bgrx.pixels[i] = 0;
        bgrx.pixels[i + 1] = 0;
        bgrx.pixels[i + 2] = 255;
    }
    Picture rgbx = bgrx;
    // Swapping bytes 0 and 2 of each pixel turns BGRX into RGBX. The view's format must be changed
    // to match, since the bytes alone do not tell the two layouts apart.
    for (std::size_t i = 0; i < rgbx.pixels.size(); i += 4) std::swap(rgbx.pixels[i], rgbx.pixels[i + 2]);
    platform::FrameView rgbx_view = rgbx.view();
    rgbx_view.format = platform::PixelFormat::RGBX;

    for (std::size_t limit : {kMaxSendablePayload, std::size_t{9000}}) {
        JpegFitter a(80, limit), b(80, limit);
        const FitResult fa = a.fit(bgrx.view());
        ASSERT_EQ(fa.status, FitStatus::Fitted);
        const Decoded from_bgrx = decode(fa.jpeg);
        const FitResult fb = b.fit(rgbx_view);
        ASSERT_EQ(fb.status, FitStatus::Fitted);
        const Decoded from_rgbx = decode(fb.jpeg);
        EXPECT_EQ(from_bgrx.rgb, from_rgbx.rgb) << "limit " << limit;
        // The band is red, not blue.
        const std::size_t middle = (static_cast<std::size_t>(from_bgrx.width) * 8 + static_cast<std::size_t>(from_bgrx.width) / 2) * 3;
        EXPECT_GT(from_bgrx.rgb[middle], 200);
        EXPECT_LT(from_bgrx.rgb[middle + 2], 60);
    }
}

// The first frame may search for its size and quality. The ten after it must reuse that answer,
// give the same bytes, and cost at most 11 encodes together: one a frame and a single spare.
TEST(JpegFitter, SteadyPictureCostsOneEncodeAFrame) {
    for (Scene scene : {Scene::TextPage, Scene::Photograph, Scene::Mixed}) {
        const Picture picture = make_picture(scene, 1920, 1080);
        JpegFitter fitter(80);
        const FitResult first = fitter.fit(picture.view());
        ASSERT_EQ(first.status, FitStatus::Fitted);
        // The bytes are copied before the fitter runs again, so the comparison does not depend on
        // what later calls do with the first result.
        const std::vector<std::uint8_t> first_jpeg(first.jpeg.begin(), first.jpeg.end());
        int encodes = 0;
        for (int frame = 0; frame < 10; ++frame) {
            const FitResult again = fitter.fit(picture.view());
            ASSERT_EQ(again.status, FitStatus::Fitted);
            EXPECT_EQ(again.width, first.width);
            EXPECT_EQ(again.quality, first.quality);
            EXPECT_EQ(std::vector<std::uint8_t>(again.jpeg.begin(), again.jpeg.end()), first_jpeg);
            encodes += again.encodes;
        }
        EXPECT_LE(encodes, 11) << testing::scene_name(scene);
    }
}

TEST(JpegFitter, ScrollingPageFitsEveryFrameAtLittleCost) {
    // A window down a taller page, one row further each frame: sizes wobble around the
    // limit.
    const Picture page = make_picture(Scene::Mixed, 1920, 1120);
    const std::size_t row = std::size_t{1920} * 4;
    JpegFitter fitter(80);
    int encodes = 0;
    constexpr int kFrames = 30;
    for (int frame = 0; frame <= kFrames; ++frame) {
        // The view points straight into the page, starting one row lower each time. The last
        // window begins at row 30 and ends at row 1110, inside the 1120 rows of the page.
        const FitResult fit =
            fitter.fit({page.pixels.data() + row * static_cast<std::size_t>(frame), 1920, 1080, row, platform::PixelFormat::BGRX});
        ASSERT_EQ(fit.status, FitStatus::Fitted) << "frame " << frame;
        ASSERT_LE(fit.jpeg.size(), kMaxSendablePayload) << "frame " << frame;
        // Frame 0 is left out because it pays for the first search. The other 30 frames may use 60
        // encodes, an average of two each.
        if (frame > 0) encodes += fit.encodes;
    }
    EXPECT_LE(encodes, 2 * kFrames);
}

TEST(JpegFitter, FollowsTheScreenDownAndBackUp) {
    // A flat desktop fits whole; a page of text does not; back to the flat desktop.
    Picture flat;
    flat.width = 1920;
    flat.height = 1080;
    flat.pixels.assign(std::size_t{1920} * 1080 * 4, 0);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) flat.pixels[i] = 120;
    const Picture text = make_picture(Scene::TextPage, 1920, 1080);

    // One fitter sees all the frames, because the test is about what it carries over: a heavy page
    // must not leave it stuck at a small size or a low quality.
    JpegFitter fitter(80);
    FitResult fit = fitter.fit(flat.view());
    ASSERT_EQ(fit.status, FitStatus::Fitted);
    EXPECT_EQ(fit.scale, 1.0);
    EXPECT_EQ(fit.quality, 80);

    fit = fitter.fit(text.view());
    ASSERT_EQ(fit.status, FitStatus::Fitted);
    EXPECT_LT(fit.scale, 1.0);
    EXPECT_LE(fit.jpeg.size(), kMaxSendablePayload);

    // Counts the flat frames needed to return to full size at quality 80. The loop gives up after
    // 10, so a fitter that never recovers fails the checks below instead of hanging the test; the
    // actual demand is two frames at most.
    int frames_to_recover = 0;
    do {
        fit = fitter.fit(flat.view());
        ASSERT_EQ(fit.status, FitStatus::Fitted);
        ++frames_to_recover;
    } while ((fit.scale < 1.0 || fit.quality < 80) && frames_to_recover < 10);
    EXPECT_EQ(fit.scale, 1.0);
    EXPECT_EQ(fit.quality, 80);
    EXPECT_LE(frames_to_recover, 2);
}

TEST(JpegFitter, LimitOutOfReachIsTooLarge) {
    const Picture picture = make_picture(Scene::TextPage, 640, 360);
    JpegFitter fitter(80, 300);  // less than the JPEG tables alone
    // The second round shows that a failed fit leaves nothing behind that changes the next answer.
    // The error has to name both the picture size and the limit.
    for (int frame = 0; frame < 2; ++frame) {
        const FitResult fit = fitter.fit(picture.view());
        EXPECT_EQ(fit.status, FitStatus::TooLarge);
        EXPECT_TRUE(fit.jpeg.empty());
        EXPECT_NE(fit.error.find("640x360"), std::string::npos) << fit.error;
        EXPECT_NE(fit.error.find("300 bytes"), std::string::npos) << fit.error;
    }
}

TEST(JpegFitter, EncoderRefusalCarriesTurboJpegText) {
    // JPEG sides stop at 65 500 pixels.
    std::vector<std::uint8_t> row(std::size_t{70000} * 4, 90);
    JpegFitter fitter(80);
    // One row 70000 pixels wide, with a stride of 280000 bytes. The refusal must come back as
    // EncodeFailed with the encoder's own text, not as TooLarge, which is kept for pictures that
    // encode but do not fit.
    const FitResult fit = fitter.fit({row.data(), 70000, 1, row.size(), platform::PixelFormat::BGRX});
    EXPECT_EQ(fit.status, FitStatus::EncodeFailed);
    EXPECT_NE(fit.error.find("65500"), std::string::npos) << fit.error;

    // An empty view on the same fitter is also an encode failure, and it must carry some message.
    const FitResult empty = fitter.fit({});
    EXPECT_EQ(empty.status, FitStatus::EncodeFailed);
    EXPECT_FALSE(empty.error.empty());
}

}  // namespace
}  // namespace mirabeam

// The picture's place in the receiver window. The page places its picture box by the same
// rule; ui/tests/geometry.test.ts reads this table and checks its own rule against it.
#include "core/frames/letterbox.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirabeam {
namespace {

struct Case {
    int view_width, view_height, picture_width, picture_height;
    PixelRect expected;
};

// clang-format off
constexpr Case kLetterboxCases[] = {
    {1600, 900, 1280, 720, {0, 0, 1600, 900}},      // same shape: fills the view
    {1920, 1080, 1280, 1024, {285, 0, 1350, 1080}},  // narrower: bars left and right
    {1000, 1000, 1920, 1080, {0, 218, 1000, 563}},   // wider: 562.5 rounds up, odd bar pixel at the bottom
    {801, 601, 1280, 720, {0, 75, 801, 451}},        // odd view after a resize
    {1366, 768, 1920, 1080, {0, 0, 1365, 768}},      // a pixel short of the width: 1365.3 rounds down
    {3, 3, 1, 2, {0, 0, 2, 3}},                      // 1.5 rounds up
    {1600, 900, 0, 0, {0, 0, 1600, 900}},            // no picture yet
    {0, 0, 1280, 720, {0, 0, 0, 0}},                 // no view
};
// clang-format on

TEST(Letterbox, PlacesThePictureOnWholePixels) {
    for (const Case& c : kLetterboxCases) {
        EXPECT_EQ(letterbox(c.view_width, c.view_height, c.picture_width, c.picture_height), c.expected)
            << c.view_width << "x" << c.view_height << " view, " << c.picture_width << "x" << c.picture_height
            << " picture";
    }
}

TEST(Letterbox, KeepsTheAspectRatioWithinHalfAPixelForEveryViewOfAScreenFamily) {
    for (int vw = 320; vw <= 1920; vw += 37)
        for (int vh = 240; vh <= 1200; vh += 41) {
            const PixelRect r = letterbox(vw, vh, 1280, 720);
            ASSERT_TRUE(r.width == vw || r.height == vh);
            ASSERT_LE(r.x + r.width, vw);
            ASSERT_LE(r.y + r.height, vh);
            // The free side is the ratio rounded: |w·720 − h·1280| ≤ half a pixel of the free side.
            const long long error = std::llabs(1LL * r.width * 720 - 1LL * r.height * 1280);
            ASSERT_LE(error, r.width == vw ? 640 : 360) << vw << "x" << vh;
            ASSERT_LE(std::abs((vw - r.width) - 2 * r.x), 1);
            ASSERT_LE(std::abs((vh - r.height) - 2 * r.y), 1);
        }
}

}  // namespace
}  // namespace mirabeam

// Where a picture sits in a view that keeps its aspect ratio: as large as fits, centred,
// black bars on the two other sides. Whole pixels, so that the receiver window's native
// painter and its page (ui/src/views/receiver/geometry.ts) put the picture on exactly the
// same pixels; both follow this one integer rule.
#pragma once

namespace mirabeam {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The picture's rectangle in a view of `view_width` × `view_height`: the side that limits
// the scale fills the view, the other is the picture's own ratio rounded to the nearest
// pixel (halves up); the bars take what is left, the odd pixel going to the right or the
// bottom. A picture or view without area fills the view.
constexpr PixelRect letterbox(int view_width, int view_height, int picture_width, int picture_height) {
    if (picture_width <= 0 || picture_height <= 0 || view_width <= 0 || view_height <= 0)
        return {0, 0, view_width > 0 ? view_width : 0, view_height > 0 ? view_height : 0};
    const long long vw = view_width, vh = view_height, pw = picture_width, ph = picture_height;
    int width = view_width;
    int height = view_height;
    if (pw * vh > vw * ph) height = static_cast<int>((ph * vw * 2 + pw) / (pw * 2));  // bars above and below
    else width = static_cast<int>((pw * vh * 2 + ph) / (ph * 2));                     // bars left and right
    return {(view_width - width) / 2, (view_height - height) / 2, width, height};
}

}  // namespace mirabeam

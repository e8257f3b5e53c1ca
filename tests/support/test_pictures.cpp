/*
 * Draws made-up desktop pictures that depend only on scene, size and seed. make_picture allocates
 * the pixels, wraps them in a Canvas and paints from back to front: window frame, sidebar, then
 * text columns or a landscape with notes; the photograph scene is a landscape alone. Choices come
 * from seeded Rng sequences, so one extra draw, or a changed order of drawing calls, alters what
 * is drawn from the same generator afterwards. Lengths scale with the picture's height.
 */
#include "support/test_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace mirabeam::testing {

namespace {

// Each step can be undone (an addition, xor-shifts, products with odd numbers), so different
// inputs never give the same output. The addition keeps 0 from mapping to 0.
std::uint64_t mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Hashes a counter that goes up by one per call, so equal seeds repeat the same sequence. The seed
// is mixed first; otherwise seed 2 would give the sequence of seed 1 shifted by one.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(mix(seed)) {}
    std::uint64_t next() { return mix(state_++); }
    // The top 53 bits, as many as a double holds exactly, times 2^-53: from 0 up to but not
    // including 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Both ends are included, and lo must not exceed hi: range(1, 3) takes the remainder by 3, 0
    // to 2, and adds 1.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }

private:
    std::uint64_t state_;
};

struct Rgb {
    double r, g, b;
};

Rgb lerp(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Clamping makes overshoot from shading or grain saturate instead of wrapping round: 258.4 becomes
// 255.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Draws into a Picture it does not own, which must outlive it. at, put and get do not check
// coordinates; blend and fill clip to the picture.
class Canvas {
public:
    explicit Canvas(Picture& picture) : p_(picture) {}
    int width() const { return static_cast<int>(p_.width); }
    int height() const { return static_cast<int>(p_.height); }

    // Rows follow each other without padding, four bytes a pixel: at width 100, pixel (3, 2)
    // starts at byte (2 * 100 + 3) * 4 = 812.
    std::uint8_t* at(int x, int y) { return p_.pixels.data() + (static_cast<std::size_t>(y) * p_.width + static_cast<std::size_t>(x)) * 4; }

    void put(int x, int y, Rgb c) {
        std::uint8_t* px = at(x, y);
        // Bytes are stored blue, green, red, alpha; get reads them back in the same order.
        px[0] = to_byte(c.b);
        px[1] = to_byte(c.g);
        px[2] = to_byte(c.r);
        px[3] = 255;
    }

    Rgb get(int x, int y) {
        const std::uint8_t* px = at(x, y);
        return {double(px[2]), double(px[1]), double(px[0])};
    }

    // Pixels outside the canvas are dropped, so a glyph may hang over an edge.
    void blend(int x, int y, Rgb c, double alpha) {
        if (x < 0 || y < 0 || x >= width() || y >= height() || alpha <= 0.0) return;
        put(x, y, lerp(get(x, y), c, std::min(alpha, 1.0)));
    }

    // x1 and y1 are excluded, so boxes that share an edge do not overlap. After clamping, an empty
    // or reversed box draws nothing.
    void fill(int x0, int y0, int x1, int y1, Rgb c) {
        x0 = std::clamp(x0, 0, width());
        x1 = std::clamp(x1, 0, width());
        y0 = std::clamp(y0, 0, height());
        y1 = std::clamp(y1, 0, height());
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) put(x, y, c);
        }
    }

private:
    Picture& p_;
};

// ---- glyphs -------------------------------------------------------------------------

// A glyph's coverage, one byte per pixel of its advance x line box.
struct Glyph {
    std::vector<std::uint8_t> alpha;
};

// A fixed-width set of 72 invented letter shapes, rasterised once from the seed and then reused
// for each letter of text.
class Font {
public:
    // size 1 is a 1080-line desktop's body text: 7-pixel advance, 17-pixel lines.
    Font(double size, std::uint64_t seed) {
        // advance and line must be set before make_glyph, which sizes its bitmap by them. The
        // minimums keep tiny text drawable: size 0.25 rounds to 2 by 4 and is raised to 3 by 6.
        advance = std::max(3, static_cast<int>(std::lround(7.0 * size)));
        line = std::max(6, static_cast<int>(std::lround(17.0 * size)));
        Rng rng(seed);
        for (auto& glyph : glyphs) glyph = make_glyph(size, rng);
    }

    int advance;
    int line;
    std::array<Glyph, 72> glyphs;

private:
    struct Stroke {
        double x0, y0, x1, y1;  // a segment, or an ellipse's centre and radii
        bool ellipse;
    };

    Glyph make_glyph(double size, Rng& rng) const {
        const double left = 1.0 * size, right = advance - 1.3 * size;
        const double mid = (left + right) / 2;
        // Heights that strokes start and end at, with y growing downwards. At size 1 they are 3
        // (tall tops), 6.5 (short tops), 12.5 (baseline) and 15.5 (descenders) in a line of 17.
        const double base = 12.5 * size, xtop = 6.5 * size, asc = 3.0 * size, desc = 15.5 * size;
        std::vector<Stroke> strokes;
        const int count = rng.range(1, 3);
        for (int i = 0; i < count; ++i) {
            const double top = rng.chance(0.3) ? asc : xtop;
            // Seven equally likely values; stems own two of them and so come up twice as often as
            // any other shape.
            switch (rng.range(0, 6)) {
                case 0:
                case 1: {  // stem
                    const double x = std::array{left, mid, right}[static_cast<std::size_t>(rng.range(0, 2))];
                    strokes.push_back({x, top, x, rng.chance(0.15) ? desc : base, false});
                    break;
                }
                case 2:  // bowl
                    strokes.push_back({mid, (xtop + base) / 2, (right - left) / 2, (base - xtop) / 2, true});
                    break;
                case 3: {  // bar
                    const double y = std::array{xtop, (xtop + base) / 2, base}[static_cast<std::size_t>(rng.range(0, 2))];
                    strokes.push_back({left, y, right, y, false});
                    break;
                }
                case 4:  // diagonal
                    if (rng.chance(0.5)) strokes.push_back({left, top, right, base, false});
                    else strokes.push_back({right, top, left, base, false});
                    break;
                case 5:  // short hook
                    strokes.push_back({mid, xtop, right, (xtop + base) / 2, false});
                    break;
                default:  // dot over a short stem
                    strokes.push_back({mid, asc + 0.6 * size, mid, asc + 1.2 * size, false});
                    strokes.push_back({mid, xtop + size, mid, base, false});
                    break;
            }
        }
        // Strokes are twice this thick, 1.24 pixels at size 1.
        const double half_width = 0.62 * size;
        // Each pixel is tested at 4 x 4 points, which gives smooth edges.
        constexpr int kSub = 4;
        Glyph glyph;
        glyph.alpha.assign(static_cast<std::size_t>(advance * line), 0);
        for (int y = 0; y < line; ++y) {
            for (int x = 0; x < advance; ++x) {
                int hits = 0;
                for (int sy = 0; sy < kSub; ++sy) {
                    for (int sx = 0; sx < kSub; ++sx) {
                        const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
                        for (const Stroke& s : strokes) {
                            double d;
                            if (s.ellipse) {
                                const double nx = (px - s.x0) / s.x1, ny = (py - s.y0) / s.y1;
                                // Distance to the ellipse's outline, taken as the difference in
                                // relative radius times the smaller radius. It is exact for a
                                // circle and an approximation otherwise.
                                d = std::abs(std::sqrt(nx * nx + ny * ny) - 1.0) * std::min(s.x1, s.y1);
                            } else {
                                const double vx = s.x1 - s.x0, vy = s.y1 - s.y0;
                                const double len2 = vx * vx + vy * vy;
                                // The nearest point of the segment, as a share of its length; the
                                // clamp gives round stroke ends. A segment of no length is treated
                                // as a point, which avoids dividing by zero.
                                const double t = len2 > 0 ? std::clamp(((px - s.x0) * vx + (py - s.y0) * vy) / len2, 0.0, 1.0) : 0.0;
                                d = std::hypot(px - (s.x0 + t * vx), py - (s.y0 + t * vy));
                            }
                            if (d <= half_width) {
                                ++hits;
                                // A point counts once however many strokes cover it, so hits stays
                                // within 16.
                                break;
                            }
                        }
                    }
                }
                // 8 hits of 16 give 8 * 255 / 16 = 127, about half covered.
                glyph.alpha[static_cast<std::size_t>(y * advance + x)] = static_cast<std::uint8_t>(hits * 255 / (kSub * kSub));
            }
        }
        return glyph;
    }
};

void draw_glyph(Canvas& canvas, const Font& font, const Glyph& glyph, int x0, int y0, Rgb colour) {
    for (int y = 0; y < font.line; ++y) {
        for (int x = 0; x < font.advance; ++x) {
            const std::uint8_t a = glyph.alpha[static_cast<std::size_t>(y * font.advance + x)];
            if (a != 0) canvas.blend(x0 + x, y0 + y, colour, a / 255.0);
        }
    }
}

// Fills a box with ragged lines of words; some words take an accent colour.
void draw_text(Canvas& canvas, const Font& font, Rng& rng, int x0, int y0, int x1, int y1, int line_gap, Rgb ink,
               Rgb accent, double accent_share = 0.06, double paragraph_share = 0.12) {
    // Only lines that fit whole are drawn. A paragraph break still advances y, leaving one line
    // empty.
    for (int y = y0; y + font.line <= y1; y += font.line + line_gap) {
        if (rng.chance(paragraph_share)) continue;  // a paragraph break
        // About three lines in ten end anywhere in the right half of the box; the others stop
        // within six letters of its edge.
        const int line_end = x1 - (rng.chance(0.3) ? rng.range(0, (x1 - x0) / 2) : rng.range(0, font.advance * 6));
        int x = x0 + (rng.chance(0.1) ? font.advance * 4 : 0);
        while (true) {
            const int letters = rng.range(1, 9);
            // The loop's only way out: a word that would cross the line's end is dropped whole and
            // the line ends there.
            if (x + letters * font.advance > line_end) break;
            const Rgb colour = rng.chance(accent_share) ? accent : ink;
            for (int i = 0; i < letters; ++i) {
                draw_glyph(canvas, font, font.glyphs[rng.next() % font.glyphs.size()], x, y, colour);
                x += font.advance;
            }
            x += font.advance;
        }
    }
}

// ---- landscape ------------------------------------------------------------------------

// Fractal value noise in [0, 1): octaves of smoothly interpolated lattice values.
class Noise {
public:
    // Each octave halves the cell and scales the amplitude by persistence. Octaves whose cell
    // would be under one pixel are left out: a first cell of 6 gives 6, 3 and 1.5, then stops.
    Noise(int width, int height, double largest_cell, int octaves, double persistence, std::uint64_t seed) {
        double cell = largest_cell, amplitude = 1.0, total = 0.0;
        for (int o = 0; o < octaves && cell >= 1.0; ++o) {
            Octave octave;
            octave.amplitude = amplitude;
            // Two extra columns leave room for the right-hand neighbour that at() reads. For width
            // 1920 and cell 320 there are 8; pixel 1919 lies in cell 5 and reads columns 5 and 6.
            octave.columns = static_cast<int>(width / cell) + 2;
            const int rows = static_cast<int>(height / cell) + 2;
            Rng rng(seed * 131 + static_cast<std::uint64_t>(o));
            octave.lattice.resize(static_cast<std::size_t>(octave.columns * rows));
            for (float& v : octave.lattice) v = static_cast<float>(rng.uniform());
            axis(octave.ix, octave.tx, width, cell);
            axis(octave.iy, octave.ty, height, cell);
            octaves_.push_back(std::move(octave));
            total += amplitude;
            amplitude *= persistence;
            cell /= 2.0;
        }
        // Makes the amplitudes add up to 1, which keeps at() in its range: 1, 0.5 and 0.25 are
        // divided by 1.75.
        for (Octave& octave : octaves_) octave.amplitude /= total;
    }

    // Blends the four lattice values around the pixel, along x and then along y, and sums the
    // octaves. x and y must lie inside the width and height given to the constructor, as the
    // tables end there.
    double at(int x, int y) const {
        double sum = 0.0;
        for (const Octave& o : octaves_) {
            const std::size_t row = static_cast<std::size_t>(o.iy[static_cast<std::size_t>(y)] * o.columns);
            const std::size_t i = row + static_cast<std::size_t>(o.ix[static_cast<std::size_t>(x)]);
            const float tx = o.tx[static_cast<std::size_t>(x)], ty = o.ty[static_cast<std::size_t>(y)];
            const float top = o.lattice[i] + (o.lattice[i + 1] - o.lattice[i]) * tx;
            const std::size_t j = i + static_cast<std::size_t>(o.columns);
            const float bottom = o.lattice[j] + (o.lattice[j + 1] - o.lattice[j]) * tx;
            sum += o.amplitude * (top + (bottom - top) * ty);
        }
        return sum;
    }

private:
    struct Octave {
        double amplitude = 1.0;
        int columns = 0;
        std::vector<float> lattice;
        std::vector<int> ix, iy;
        std::vector<float> tx, ty;
    };

    // Works out once per coordinate which cell it falls in and how far along, eased so that the
    // slope is zero at lattice points and no creases show. With cell 320, v = 80 gives index 0 and
    // t = 0.25, eased to 0.156.
    static void axis(std::vector<int>& index, std::vector<float>& frac, int length, double cell) {
        index.resize(static_cast<std::size_t>(length));
        frac.resize(static_cast<std::size_t>(length));
        for (int v = 0; v < length; ++v) {
            const double f = v / cell;
            index[static_cast<std::size_t>(v)] = static_cast<int>(f);
            const double t = f - std::floor(f);
            frac[static_cast<std::size_t>(v)] = static_cast<float>(t * t * (3 - 2 * t));
        }
    }

    std::vector<Octave> octaves_;
};

// Rises from 0 at lo to 1 at hi with flat ends; lo and hi must differ. smoothstep(0.48, 0.7, 0.59)
// is 0.5.
double smoothstep(double lo, double hi, double v) {
    const double t = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A landscape into the box [x0, x0 + w) x [y0, y0 + h) of the canvas.
void draw_landscape(Canvas& canvas, int x0, int y0, int w, int h, double size, std::uint64_t seed) {
    // Cell sizes grow with size, so the scenery keeps its proportions at other resolutions. Each
    // field has its own seed; otherwise clouds would follow the shape of the ground.
    const Noise terrain(w, h, 320 * size, 8, 0.55, seed + 1);
    const Noise texture(w, h, 24 * size, 5, 0.7, seed + 2);
    const Noise clouds(w, h, 400 * size, 7, 0.55, seed + 3);
    // One row is enough, as the skyline needs a single height per column.
    const Noise ridge(w, 1, 260 * size, 8, 0.5, seed + 4);
    Rng grain(seed + 5);

    std::vector<double> horizon(static_cast<std::size_t>(w));
    // The skyline stays between 0.16 and 0.60 of the height, rows 160 to 600 for h = 1000.
    for (int x = 0; x < w; ++x) horizon[static_cast<std::size_t>(x)] = h * (0.38 + 0.22 * (ridge.at(x, 0) - 0.5) * 2);
    std::vector<double> ground(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const double fy = static_cast<double>(y) / h;
        const Rgb sky = lerp({40, 90, 175}, {175, 200, 225}, std::pow(fy / 0.5, 1.3));
        for (int x = 0; x < w; ++x) {
            // The whole row is filled before any pixel is coloured, because the slope below looks
            // at the pixel to the right.
            if (y >= horizon[static_cast<std::size_t>(x)]) ground[static_cast<std::size_t>(x)] = terrain.at(x, y);
        }
        for (int x = 0; x < w; ++x) {
            const double edge = horizon[static_cast<std::size_t>(x)];
            Rgb c;
            if (y < edge) {
                // Sky: deep blue overhead, pale at the horizon, clouds.
                const double cloud = clouds.at(x, y);
                // Noise above 0.48 starts to whiten the sky; the denser parts, above 0.62, are
                // then greyed.
                c = lerp(sky, {245, 245, 250}, smoothstep(0.48, 0.7, cloud) * 0.9);
                c = lerp(c, {150, 155, 170}, smoothstep(0.62, 0.8, cloud) * 0.5);
            } else {
                const double t = ground[static_cast<std::size_t>(x)];
                // At the right edge, or beside a column that is still sky, the pixel's own height
                // is used and the slope is 0. The sky column's entry is still zero and would look
                // like a cliff.
                const double right = x + 1 < w && y >= horizon[static_cast<std::size_t>(x + 1)] ? ground[static_cast<std::size_t>(x + 1)] : t;
                const double detail = texture.at(x, y);
                const double depth = std::clamp((y - edge) / (h - edge + 1.0), 0.0, 1.0);
                // Slope shading from the terrain's gradient.
                const double slope = (right - t) * 60.0 / size;
                const Rgb rock = lerp({120, 125, 135}, {80, 78, 76}, detail);
                const Rgb grass = lerp({70, 110, 40}, {160, 160, 70}, smoothstep(0.35, 0.7, t));
                const Rgb forest = lerp({20, 45, 22}, {55, 80, 35}, detail);
                // Rock near the skyline gives way to grass between 5% and 30% of the way down;
                // forest then covers ground whose height value passes about 0.55.
                c = lerp(rock, grass, smoothstep(0.05, 0.3, depth));
                c = lerp(c, forest, smoothstep(0.52, 0.58, t) * smoothstep(0.1, 0.25, depth));
                const double shade = std::clamp(0.75 + 0.5 * (detail - 0.5) + slope, 0.35, 1.35);
                c = {c.r * shade, c.g * shade, c.b * shade};
                c = lerp(c, {170, 185, 205}, (1 - depth) * 0.35);  // haze far away
            }
            // Sensor grain.
            const double n = (static_cast<double>(grain.next() % 1024) / 1024.0 - 0.5) * 6.0;
            // One offset, from -3 to just under 3, goes to all three channels, so the grain
            // changes brightness and not hue. put does not clip, so the box must lie inside the
            // canvas.
            canvas.put(x0 + x, y0 + y, {c.r + n, c.g + n, c.b + n});
        }
    }
}

// ---- desktops ---------------------------------------------------------------------------

struct Layout {
    double size;
    // Turns a length on a 1080-line desktop into pixels of this picture: at 720 lines, px(32) is
    // 21.
    int px(double v) const { return static_cast<int>(std::lround(v * size)); }
};

void draw_window_frame(Canvas& canvas, const Layout& l, const Font& small, Rng& rng) {
    const int w = canvas.width();
    canvas.fill(0, 0, w, l.px(32), {222, 222, 222});
    draw_text(canvas, small, rng, w / 2 - l.px(140), l.px(8), w / 2 + l.px(140), l.px(30), 0, {40, 40, 40}, {40, 40, 40});
    // Toolbar with icons and labels.
    canvas.fill(0, l.px(32), w, l.px(72), {246, 246, 246});
    // Icons stop before the middle, where the labels begin.
    for (int x = l.px(10); x + l.px(30) < w / 2; x += l.px(38)) {
        const Rgb icon{double(rng.range(40, 220)), double(rng.range(40, 220)), double(rng.range(40, 220))};
        canvas.fill(x, l.px(40), x + l.px(24), l.px(64), icon);
    }
    draw_text(canvas, small, rng, w / 2, l.px(44), w - l.px(20), l.px(70), 0, {60, 60, 60}, {20, 90, 200});
    // Status bar.
    const int h = canvas.height();
    canvas.fill(0, h - l.px(26), w, h, {0, 122, 204});
    // With both shares at zero, the line is not skipped as a paragraph break and has no accent
    // words.
    draw_text(canvas, small, rng, l.px(10), h - l.px(22), w - l.px(10), h, 0, {255, 255, 255}, {255, 255, 255}, 0, 0);
}

void draw_sidebar(Canvas& canvas, const Layout& l, const Font& font, Rng& rng, int x1) {
    const int h = canvas.height();
    canvas.fill(0, l.px(72), x1, h - l.px(26), {240, 240, 240});
    // The selected row's band goes down before the text, which is blended over it.
    canvas.fill(0, l.px(300), x1, l.px(324), {205, 222, 240});
    draw_text(canvas, font, rng, l.px(16), l.px(84), x1 - l.px(10), h - l.px(30), l.px(7), {50, 50, 50}, {20, 90, 200}, 0.05, 0.08);
}

Picture blank(std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    // Opaque white. Widening to size_t before multiplying keeps large sizes from overflowing 32
    // bits.
    picture.pixels.assign(std::size_t{width} * height * 4, 255);
    return picture;
}

}  // namespace

std::string_view scene_name(Scene scene) {
    switch (scene) {
        case Scene::TextPage: return "text-heavy";
        case Scene::Photograph: return "photograph";
        case Scene::Mixed: return "mixed";
    }
    return "?";
}

Picture make_picture(Scene scene, std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture picture = blank(width, height);
    Canvas canvas(picture);
    // 1080 lines give 1 and 540 give 0.5; below 270 the scale stays at 0.25.
    const Layout l{std::max(0.25, height / 1080.0)};
    // The scene is part of the seed, so scenes with the same seed do not share one sequence.
    Rng rng(seed * 7919ull + static_cast<std::uint64_t>(scene));

    if (scene == Scene::Photograph) {
        draw_landscape(canvas, 0, 0, canvas.width(), canvas.height(), l.size, seed);
        return picture;
    }

    const Font body(l.size, seed);
    const Font heading(l.size * 1.5, seed + 1);
    draw_window_frame(canvas, l, body, rng);
    // At most a third of the width, so that narrow pictures keep room for content.
    const int sidebar = std::min(canvas.width() / 3, l.px(300));
    draw_sidebar(canvas, l, body, rng, sidebar);
    const int top = l.px(72), bottom = canvas.height() - l.px(26);

    if (scene == Scene::TextPage) {
        // Two columns of a dense document with headings.
        const int gutter = l.px(28);
        // For 1920 x 1080 the sidebar ends at 300 and mid is 1110, giving columns 328 to 1096 and
        // 1124 to 1892, both 768 wide.
        const int mid = (sidebar + canvas.width()) / 2;
        for (const auto& [x0, x1] : {std::pair{sidebar + gutter, mid - gutter / 2}, std::pair{mid + gutter / 2, canvas.width() - gutter}}) {
            int y = top + l.px(14);
            while (y + heading.line < bottom) {
                // The box is exactly one line high, so one heading line is drawn.
                draw_text(canvas, heading, rng, x0, y, x1, y + heading.line, 0, {20, 20, 20}, {20, 20, 20}, 0, 0);
                y += heading.line + l.px(8);
                // Room for 6 to 16 body lines, cut off above the status bar. After a cut the next
                // y lies past bottom, which ends the column.
                const int block = std::min(bottom - l.px(6), y + (body.line + l.px(8)) * rng.range(6, 16));
                draw_text(canvas, body, rng, x0, y, x1, block, l.px(8), {25, 25, 25}, {20, 90, 200}, 0.06, 0.3);
                y = block + l.px(12);
            }
        }
    } else {
        // A photograph in a viewer, with its caption and a column of notes beside it.
        const int photo_x0 = sidebar + l.px(20), photo_x1 = canvas.width() - l.px(420);
        const int photo_y0 = top + l.px(20), photo_y1 = bottom - l.px(200);
        canvas.fill(sidebar, top, canvas.width(), bottom, {250, 250, 250});
        draw_landscape(canvas, photo_x0, photo_y0, photo_x1 - photo_x0, photo_y1 - photo_y0, l.size, seed + 11);
        draw_text(canvas, body, rng, photo_x0, photo_y1 + l.px(16), photo_x1, bottom - l.px(10), l.px(4), {30, 30, 30}, {20, 90, 200});
        // The dark panel is filled before its notes are drawn, since text is blended with what is
        // already there.
        canvas.fill(photo_x1 + l.px(20), top, canvas.width(), bottom, {37, 37, 38});
        draw_text(canvas, body, rng, photo_x1 + l.px(36), top + l.px(16), canvas.width() - l.px(16), bottom - l.px(10), l.px(3),
                  {212, 212, 212}, {86, 156, 214}, 0.25);
    }
    return picture;
}

}  // namespace mirabeam::testing

#include "core/frames/jpeg_fitter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/frames/image_scale.h"
#include "core/frames/jpeg_encoder.h"
#include "core/log/log.h"

namespace mirabeam {

int jpeg_quality_for(std::string_view resolution) {
    if (resolution == "720p") return 60;
    if (resolution == "4k") return 90;
    return 80;
}

namespace {

// Sizes per halving: 16/16, 15/16 ... 9/16 of it, down to 1/8 of the captured size.
constexpr int kStepsPerHalving = 8;
constexpr int kHalvings = 3;
// A better choice is tried when it is expected to fit with this much to spare.
constexpr double kRoomToMoveUp = 0.97;
// Longest pause, in frames, between tries of a better choice that keep failing.
constexpr int kLongestPause = 32;
// The part of a JPEG that does not grow with the picture: markers and tables.
constexpr double kFixedBytes = 620.0;

// libjpeg's scaling of its quantisation tables, in percent: quality 50 is 100%.
double table_scale(int quality) {
    quality = std::clamp(quality, 1, 100);
    return quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
}

}  // namespace

std::vector<double> jpeg_fit_scales() {
    std::vector<double> scales;
    for (int halving = 0; halving <= kHalvings; ++halving) {
        for (int step = 0; step < kStepsPerHalving; ++step) {
            if (halving == kHalvings && step > 0) break;
            scales.push_back((1.0 - step / (2.0 * kStepsPerHalving)) / (1 << halving));
        }
    }
    return scales;
}

namespace {

// How JPEG sizes of one picture relate, learnt from the frames seen: the part of the size
// that grows with the picture goes with pixels^area_exponent and with the quantisation
// table scale^-table_exponent.
struct SizeModel {
    double area_exponent = 0.9;
    double table_exponent = 0.6;

    double predict(double size, double pixels_from, int quality_from, double pixels_to, int quality_to) const {
        const double variable = std::max(size - kFixedBytes, 1.0);
        return kFixedBytes + variable * std::pow(pixels_to / pixels_from, area_exponent) *
                                 std::pow(table_scale(quality_to) / table_scale(quality_from), -table_exponent);
    }
};

struct Rung {
    int level;
    int quality;
    bool operator==(const Rung&) const = default;
};

}  // namespace

class JpegFitterImpl {
public:
    JpegFitterImpl(int quality, std::size_t max_bytes)
        : top_(std::clamp(quality, 1, 100)),
          floor_(std::min(kJpegQualityFloor, top_)),
          blurred_floor_(std::clamp(kJpegBlurredSizeFloor, floor_, top_)),
          max_bytes_(max_bytes) {}

    FitResult fit(const platform::FrameView& frame);

private:
    struct Level {
        std::uint32_t width;
        std::uint32_t height;
        int floor;  // the lowest quality before a smaller size is tried
        double pixels() const { return static_cast<double>(width) * height; }
    };
    struct Probe {
        Rung rung;
        std::size_t size;
    };
    // A better choice than the current one, as measured: its size over the current
    // choice's size in the same frame.
    struct Ratio {
        Rung rung;
        double ratio;
    };
    enum class Outcome { Fits, TooBig, Failed };
    static constexpr int kNone = -1;

    void plan_levels(std::uint32_t width, std::uint32_t height);
    int level_count() const { return static_cast<int>(levels_.size()); }
    // Before a smaller size: below its floor, a size's rungs come after every other size's.
    bool second_round(Rung r) const { return r.quality < levels_[static_cast<std::size_t>(r.level)].floor; }
    bool better(Rung a, Rung b) const;

    Outcome probe(Rung r);
    std::optional<std::size_t> measured(Rung r) const;
    double predict(Rung r) const;
    bool surely_too_big(Rung r) const;
    template <typename Guess, typename Test>
    std::optional<int> boundary(int good, int bad, Guess guess, Test test);
    // The highest quality in (fits, too_big) that fits at a level, or `fits` (which may be
    // one below the range, meaning none).
    std::optional<int> search_quality(int level, int fits, int too_big);
    // The first of the candidate levels (ascending, each fitting if an earlier one does)
    // that fits at the quality quality_of(level) gives; kNone when none does.
    template <typename QualityOf>
    std::optional<int> first_fitting(const std::vector<int>& candidates, QualityOf quality_of);
    // The first choice that fits, among the sizes from `from` down; level kNone when none.
    std::optional<Rung> search(int from);
    std::vector<Rung> better_neighbours(Rung r) const;
    void learn();
    void remember_ratios(Rung chosen);
    bool worth_trying(Rung r, std::size_t current_size) const;
    // Resets the per-frame state; false when there is no picture.
    bool begin_frame(const platform::FrameView& frame);
    // The current choice fits this frame: look for a better one.
    FitResult try_better_than(Rung start);
    // The current choice is too big for this frame: a lower quality, else a smaller size.
    FitResult step_down_from(Rung start);
    FitResult finish(Rung chosen);
    FitResult failed();
    FitResult too_large();

    const int top_;
    const int floor_;
    const int blurred_floor_;
    const std::size_t max_bytes_;
    JpegEncoder encoder_;
    ImageScaler scaler_;
    std::vector<Level> levels_;
    std::uint32_t source_width_ = 0;
    std::uint32_t source_height_ = 0;
    SizeModel model_;

    // This frame.
    const platform::FrameView* frame_ = nullptr;
    platform::FrameView scaled_{};
    int scaled_level_ = kNone;
    std::vector<Probe> probes_;
    std::vector<std::uint8_t> best_;
    std::optional<Rung> best_rung_;
    std::string error_;

    // Across frames.
    std::optional<Rung> current_;
    std::vector<Ratio> better_;
    int pause_ = 0;
    int next_pause_ = 1;
    std::optional<Rung> logged_;
};

void JpegFitterImpl::plan_levels(std::uint32_t width, std::uint32_t height) {
    if (width == source_width_ && height == source_height_ && !levels_.empty()) return;
    source_width_ = width;
    source_height_ = height;
    levels_.clear();
    for (const double scale : jpeg_fit_scales()) {
        const std::uint32_t w = scaled_length(width, scale), h = scaled_length(height, scale);
        if (!levels_.empty() && levels_.back().width == w && levels_.back().height == h) continue;
        // The full size and exact halvings (a box filter) keep edges sharp.
        const bool sharp = std::exp2(std::round(std::log2(scale))) == scale;
        levels_.push_back({w, h, sharp ? floor_ : blurred_floor_});
    }
    current_.reset();
    better_.clear();
    pause_ = 0;
    next_pause_ = 1;
}

bool JpegFitterImpl::better(Rung a, Rung b) const {
    if (second_round(a) != second_round(b)) return !second_round(a);
    if (a.level != b.level) return a.level < b.level;
    return a.quality > b.quality;
}

std::optional<std::size_t> JpegFitterImpl::measured(Rung r) const {
    for (const Probe& p : probes_) {
        if (p.rung == r) return p.size;
    }
    return std::nullopt;
}

JpegFitterImpl::Outcome JpegFitterImpl::probe(Rung r) {
    if (auto size = measured(r)) return *size <= max_bytes_ ? Outcome::Fits : Outcome::TooBig;
    if (scaled_level_ != r.level) {
        const Level& l = levels_[static_cast<std::size_t>(r.level)];
        scaled_ = scaler_.scale(*frame_, l.width, l.height);
        scaled_level_ = r.level;
    }
    auto jpeg = encoder_.encode(scaled_, r.quality);
    if (!jpeg) {
        error_ = jpeg.error();
        return Outcome::Failed;
    }
    probes_.push_back({r, jpeg->size()});
    if (jpeg->size() > max_bytes_) return Outcome::TooBig;
    // Keep the best JPEG that fits: the next encode overwrites the encoder's buffer.
    if (!best_rung_ || better(r, *best_rung_)) {
        best_.assign(jpeg->begin(), jpeg->end());
        best_rung_ = r;
    }
    return Outcome::Fits;
}

double JpegFitterImpl::predict(Rung r) const {
    // From the probe of this frame nearest in size, then in quality.
    const Probe* nearest = &probes_.back();
    for (const Probe& p : probes_) {
        const int dl = std::abs(p.rung.level - r.level), nl = std::abs(nearest->rung.level - r.level);
        if (dl < nl || (dl == nl && std::abs(p.rung.quality - r.quality) < std::abs(nearest->rung.quality - r.quality))) nearest = &p;
    }
    return model_.predict(static_cast<double>(nearest->size), levels_[static_cast<std::size_t>(nearest->rung.level)].pixels(),
                          nearest->rung.quality, levels_[static_cast<std::size_t>(r.level)].pixels(), r.quality);
}

bool JpegFitterImpl::surely_too_big(Rung r) const {
    // Lowering the quality shrinks a JPEG by less than it grows the table scale.
    for (const Probe& p : probes_) {
        if (p.rung.level != r.level || p.rung.quality < r.quality) continue;
        const double lowest =
            kFixedBytes + (static_cast<double>(p.size) - kFixedBytes) * table_scale(p.rung.quality) / table_scale(r.quality);
        if (lowest > static_cast<double>(max_bytes_)) return true;
    }
    return false;
}

template <typename Guess, typename Test>
std::optional<int> JpegFitterImpl::boundary(int good, int bad, Guess guess, Test test) {
    // good < bad; everything up to good fits, bad does not. Guided by guesses, falling back
    // to halving the range when two tries in a row land on the same side.
    int same_side = 0;
    std::optional<bool> last;
    while (bad - good > 1) {
        const int x = std::clamp(same_side >= 2 ? good + (bad - good) / 2 : guess(good, bad), good + 1, bad - 1);
        const Outcome outcome = test(x);
        if (outcome == Outcome::Failed) return std::nullopt;
        const bool fit = outcome == Outcome::Fits;
        same_side = last == fit ? same_side + 1 : 0;
        last = fit;
        (fit ? good : bad) = x;
    }
    return good;
}

std::optional<int> JpegFitterImpl::search_quality(int level, int fits, int too_big) {
    const double limit = static_cast<double>(max_bytes_);
    return boundary(
        fits, too_big,
        [&](int good, int bad) {
            for (int q = bad - 1; q > good; --q) {
                if (predict({level, q}) <= limit) return q;
            }
            return good + 1;
        },
        [&](int q) { return surely_too_big({level, q}) ? Outcome::TooBig : probe({level, q}); });
}

template <typename QualityOf>
std::optional<int> JpegFitterImpl::first_fitting(const std::vector<int>& candidates, QualityOf quality_of) {
    // Position p counted from the end (x = m - 1 - p), so that the ones that fit are the
    // low end; x = -1 stands for "none" and x = m for "everything before the first".
    const int m = static_cast<int>(candidates.size());
    const double limit = static_cast<double>(max_bytes_);
    const auto rung_at = [&](int x) {
        const int level = candidates[static_cast<std::size_t>(m - 1 - x)];
        return Rung{level, quality_of(level)};
    };
    auto found = boundary(
        -1, m,
        [&](int good, int bad) {
            for (int x = bad - 1; x > good; --x) {
                if (predict(rung_at(x)) <= limit) return x;
            }
            return good + 1;
        },
        [&](int x) {
            const Rung r = rung_at(x);
            return surely_too_big(r) ? Outcome::TooBig : probe(r);
        });
    if (!found) return std::nullopt;
    return *found < 0 ? kNone : candidates[static_cast<std::size_t>(m - 1 - *found)];
}

std::optional<Rung> JpegFitterImpl::search(int from) {
    const int n = level_count();
    const auto own_floor = [&](int level) { return levels_[static_cast<std::size_t>(level)].floor; };

    // First round: the sharp sizes (few), then the sizes between that come before them.
    std::vector<int> sharp, blurred;
    for (int i = from; i < n; ++i) (levels_[static_cast<std::size_t>(i)].floor == floor_ ? sharp : blurred).push_back(i);
    auto found = first_fitting(sharp, own_floor);
    if (!found) return std::nullopt;
    int first = *found == kNone ? n : *found;
    std::erase_if(blurred, [&](int level) { return level > first; });
    found = first_fitting(blurred, own_floor);
    if (!found) return std::nullopt;
    if (*found != kNone) first = *found;
    if (first < n) {
        auto q = search_quality(first, own_floor(first), top_ + 1);
        if (!q) return std::nullopt;
        return Rung{first, *q};
    }

    // Second round: every size down to the lowest quality.
    std::vector<int> all;
    for (int i = from; i < n; ++i) all.push_back(i);
    found = first_fitting(all, [&](int) { return floor_; });
    if (!found) return std::nullopt;
    if (*found == kNone) return Rung{kNone, 0};
    auto q = search_quality(*found, floor_, own_floor(*found));
    if (!q) return std::nullopt;
    return Rung{*found, *q};
}

std::vector<Rung> JpegFitterImpl::better_neighbours(Rung r) const {
    // The next quality up, the next size up at its floor, and the nearest sharp size up.
    std::vector<Rung> up;
    if (r.quality < top_) up.push_back({r.level, r.quality + 1});
    if (r.level > 0) {
        const int above = r.level - 1;
        up.push_back({above, second_round(r) ? floor_ : levels_[static_cast<std::size_t>(above)].floor});
        for (int i = above - 1; i >= 0; --i) {
            if (levels_[static_cast<std::size_t>(i)].floor == floor_) {
                up.push_back({i, floor_});
                break;
            }
        }
    }
    return up;
}

void JpegFitterImpl::learn() {
    // Exponents from pairs of probes of this frame that differ in one thing only.
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        for (std::size_t j = i + 1; j < probes_.size(); ++j) {
            const Probe& a = probes_[i];
            const Probe& b = probes_[j];
            const double va = static_cast<double>(a.size) - kFixedBytes, vb = static_cast<double>(b.size) - kFixedBytes;
            if (va < 1000.0 || vb < 1000.0) continue;
            if (a.rung.level == b.rung.level && std::abs(a.rung.quality - b.rung.quality) >= 3) {
                const double e = std::log(va / vb) / std::log(table_scale(b.rung.quality) / table_scale(a.rung.quality));
                model_.table_exponent = std::clamp(0.5 * model_.table_exponent + 0.5 * e, 0.3, 1.2);
            } else if (a.rung.quality == b.rung.quality && a.rung.level != b.rung.level) {
                const double pa = levels_[static_cast<std::size_t>(a.rung.level)].pixels();
                const double pb = levels_[static_cast<std::size_t>(b.rung.level)].pixels();
                const double e = std::log(va / vb) / std::log(pa / pb);
                model_.area_exponent = std::clamp(0.5 * model_.area_exponent + 0.5 * e, 0.4, 1.3);
            }
        }
    }
}

void JpegFitterImpl::remember_ratios(Rung chosen) {
    const auto chosen_size = measured(chosen);
    if (!chosen_size) return;
    std::vector<Ratio> kept;
    for (const Rung up : better_neighbours(chosen)) {
        if (auto size = measured(up)) {
            kept.push_back({up, static_cast<double>(*size) / static_cast<double>(*chosen_size)});
            continue;
        }
        // Measured in an earlier frame against the same choice.
        for (const Ratio& r : better_) {
            if (r.rung == up && current_ == chosen) kept.push_back(r);
        }
    }
    better_ = std::move(kept);
}

bool JpegFitterImpl::worth_trying(Rung r, std::size_t current_size) const {
    for (const Ratio& known : better_) {
        if (known.rung == r) return known.ratio * static_cast<double>(current_size) <= kRoomToMoveUp * static_cast<double>(max_bytes_);
    }
    return predict(r) <= kRoomToMoveUp * static_cast<double>(max_bytes_);
}

FitResult JpegFitterImpl::finish(Rung chosen) {
    // The searches end on the best choice that fitted, but sizes that do not shrink with
    // the picture everywhere could leave a better one among the probes: send that.
    if (best_rung_) chosen = *best_rung_;
    learn();
    remember_ratios(chosen);
    current_ = chosen;

    const Level& l = levels_[static_cast<std::size_t>(chosen.level)];
    FitResult result;
    result.status = FitResult::Status::Fitted;
    result.jpeg = best_;
    result.quality = chosen.quality;
    result.width = l.width;
    result.height = l.height;
    result.scale = static_cast<double>(l.width) / frame_->width;
    result.encodes = static_cast<int>(probes_.size());
    if (logged_ != chosen) {
        log::debug(log::target::capture, "JPEG of the {}x{} screen: {}x{} (scale {:.3f}) at quality {}, {} bytes, {} encodes",
                   frame_->width, frame_->height, l.width, l.height, result.scale, chosen.quality, best_.size(),
                   result.encodes);
        logged_ = chosen;
    }
    return result;
}

FitResult JpegFitterImpl::failed() {
    FitResult result;
    result.status = FitResult::Status::EncodeFailed;
    result.error = error_;
    result.encodes = static_cast<int>(probes_.size());
    current_.reset();
    return result;
}

FitResult JpegFitterImpl::too_large() {
    const Rung smallest{level_count() - 1, floor_};
    const Level& l = levels_.back();
    FitResult result;
    result.status = FitResult::Status::TooLarge;
    const auto size = measured(smallest);
    result.error = fmt::format("the {}x{} picture does not fit in {} bytes: even {}x{} at quality {} takes {}", frame_->width,
                               frame_->height, max_bytes_, l.width, l.height, floor_,
                               size ? fmt::format("{} bytes", *size) : std::string("more"));
    result.encodes = static_cast<int>(probes_.size());
    // Start from the smallest choice next time.
    current_ = smallest;
    better_.clear();
    logged_.reset();
    return result;
}

bool JpegFitterImpl::begin_frame(const platform::FrameView& frame) {
    probes_.clear();
    best_rung_.reset();
    scaled_level_ = kNone;
    error_.clear();
    frame_ = &frame;
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0) {
        error_ = "there is no picture to encode";
        return false;
    }
    plan_levels(frame.width, frame.height);
    return true;
}

FitResult JpegFitterImpl::try_better_than(Rung start) {
    // Something better, when it is expected to fit; after failed hopes, less often,
    // unless the screen has become much simpler.
    const std::size_t size = *measured(start);
    if (pause_ > 0 && size > max_bytes_ / 2) {
        --pause_;
        return finish(start);
    }
    for (const Rung up : better_neighbours(start)) {
        if (!worth_trying(up, size)) continue;
        const Outcome outcome = probe(up);
        if (outcome == Outcome::Failed) return failed();
        if (outcome == Outcome::TooBig) continue;
        next_pause_ = 1;
        if (up.level == start.level) {
            // One quality step a frame, which leaves room for the screen to change a
            // little, unless the screen has become much simpler.
            if (size > max_bytes_ / 2) return finish(up);
            auto q = search_quality(up.level, up.quality, top_ + 1);
            if (!q) return failed();
            return finish({up.level, *q});
        }
        std::optional<Rung> found = search(0);
        if (!found) return failed();
        return finish(*found);
    }
    if (probes_.size() > 1) {
        pause_ = next_pause_;
        next_pause_ = std::min(2 * next_pause_, kLongestPause);
    }
    return finish(start);
}

FitResult JpegFitterImpl::step_down_from(Rung start) {
    // A lower quality at this size, else the sizes after it.
    next_pause_ = 1;
    const int lowest = second_round(start) ? floor_ : levels_[static_cast<std::size_t>(start.level)].floor;
    auto q = search_quality(start.level, lowest - 1, start.quality);
    if (!q) return failed();
    if (*q >= lowest) return finish({start.level, *q});
    std::optional<Rung> found = search(start.level + (second_round(start) ? 1 : 0));
    if (!found) return failed();
    if (found->level == kNone) return too_large();
    return finish(*found);
}

FitResult JpegFitterImpl::fit(const platform::FrameView& frame) {
    if (!begin_frame(frame)) return failed();
    // Start from where the last frame ended, the best choice at first.
    const Rung start = current_.value_or(Rung{0, top_});
    switch (probe(start)) {
        case Outcome::Failed: return failed();
        case Outcome::Fits: return try_better_than(start);
        case Outcome::TooBig: return step_down_from(start);
    }
    return failed();
}

JpegFitter::JpegFitter(int quality, std::size_t max_bytes) : impl_(std::make_unique<JpegFitterImpl>(quality, max_bytes)) {}
JpegFitter::~JpegFitter() = default;
FitResult JpegFitter::fit(const platform::FrameView& frame) { return impl_->fit(frame); }

}  // namespace mirabeam

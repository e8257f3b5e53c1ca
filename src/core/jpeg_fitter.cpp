#include "core/jpeg_fitter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/image_scale.h"
#include "core/jpeg_encoder.h"
#include "core/log.h"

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

// How JPEG sizes of one picture relate, learnt from the frames seen: the variable part of
// the size goes with (pixels)^area_exponent and (table scale)^-table_exponent.
struct SizeModel {
    double area_exponent = 0.9;
    double table_exponent = 0.6;

    double predict(double size, double pixels_from, int quality_from, double pixels_to, int quality_to) const {
        const double variable = std::max(size - kFixedBytes, 1.0);
        return kFixedBytes + variable * std::pow(pixels_to / pixels_from, area_exponent) *
                                 std::pow(table_scale(quality_to) / table_scale(quality_from), -table_exponent);
    }
};

class JpegFitterImpl {
public:
    JpegFitterImpl(int quality, std::size_t max_bytes)
        : top_(std::clamp(quality, 1, 100)), floor_(std::min(kJpegQualityFloor, top_)), max_bytes_(max_bytes) {}

    FitResult fit(const platform::FrameView& frame);

private:
    struct Level {
        double scale;
        std::uint32_t width;
        std::uint32_t height;
        double pixels() const { return static_cast<double>(width) * height; }
    };
    struct Probe {
        int level;
        int quality;
        std::size_t size;
    };
    // What is known of a choice better than the current one: its size against the current
    // choice's size in the same frame.
    struct Ratio {
        int level;
        int quality;
        double ratio;
    };
    enum class Outcome { Fits, TooBig, Failed };

    void plan_levels(std::uint32_t width, std::uint32_t height);
    Outcome probe(int level, int quality);
    std::optional<std::size_t> measured(int level, int quality) const;
    double predict(int level, int quality) const;
    bool surely_too_big(int level, int quality) const;
    // The highest quality that fits at a level, between one known (or assumed) to fit and
    // one known not to; floor_ - 1 when nothing fits.
    std::optional<int> search_quality(int level, int fits, int too_big);
    // The largest level (smallest index) at which the floor fits, between one known not to
    // and one known to fit; levels_.size() when none does.
    std::optional<int> search_level(int too_big, int fits);
    template <typename Guess, typename Test>
    std::optional<int> boundary(int good, int bad, Guess guess, Test test);
    void learn();
    void remember_ratios(int level, int quality);
    bool worth_trying(int level, int quality, std::size_t current_size) const;
    FitResult finish(int level, int quality);
    FitResult failed();
    FitResult too_large(const platform::FrameView& frame);

    const int top_;
    const int floor_;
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
    int scaled_level_ = -1;
    std::vector<Probe> probes_;
    std::vector<std::uint8_t> best_;
    int best_level_ = -1;
    int best_quality_ = 0;
    std::string error_;

    // Across frames.
    bool settled_ = false;
    int level_ = 0;
    int quality_ = 0;
    std::vector<Ratio> better_;
    int pause_ = 0;
    int next_pause_ = 1;
    int logged_level_ = -1;
    int logged_quality_ = 0;
};

void JpegFitterImpl::plan_levels(std::uint32_t width, std::uint32_t height) {
    if (width == source_width_ && height == source_height_ && !levels_.empty()) return;
    source_width_ = width;
    source_height_ = height;
    levels_.clear();
    for (const double scale : jpeg_fit_scales()) {
        const Level level{scale, scaled_length(width, scale), scaled_length(height, scale)};
        if (!levels_.empty() && levels_.back().width == level.width && levels_.back().height == level.height) continue;
        levels_.push_back(level);
    }
    settled_ = false;
    better_.clear();
}

std::optional<std::size_t> JpegFitterImpl::measured(int level, int quality) const {
    for (const Probe& p : probes_) {
        if (p.level == level && p.quality == quality) return p.size;
    }
    return std::nullopt;
}

JpegFitterImpl::Outcome JpegFitterImpl::probe(int level, int quality) {
    if (auto size = measured(level, quality)) return *size <= max_bytes_ ? Outcome::Fits : Outcome::TooBig;
    if (scaled_level_ != level) {
        const Level& l = levels_[static_cast<std::size_t>(level)];
        scaled_ = scaler_.scale(*frame_, l.width, l.height);
        scaled_level_ = level;
    }
    auto jpeg = encoder_.encode(scaled_, quality);
    if (!jpeg) {
        error_ = jpeg.error();
        return Outcome::Failed;
    }
    probes_.push_back({level, quality, jpeg->size()});
    if (jpeg->size() > max_bytes_) return Outcome::TooBig;
    // Keep the best fitting JPEG: the next encode overwrites the encoder's buffer.
    if (best_level_ < 0 || level < best_level_ || (level == best_level_ && quality > best_quality_)) {
        best_.assign(jpeg->begin(), jpeg->end());
        best_level_ = level;
        best_quality_ = quality;
    }
    return Outcome::Fits;
}

double JpegFitterImpl::predict(int level, int quality) const {
    // From the probe of this frame nearest in size.
    const Probe* nearest = &probes_.back();
    for (const Probe& p : probes_) {
        if (std::abs(p.level - level) < std::abs(nearest->level - level) ||
            (p.level == nearest->level && std::abs(p.quality - quality) < std::abs(nearest->quality - quality))) {
            nearest = &p;
        }
    }
    return model_.predict(static_cast<double>(nearest->size), levels_[static_cast<std::size_t>(nearest->level)].pixels(),
                          nearest->quality, levels_[static_cast<std::size_t>(level)].pixels(), quality);
}

bool JpegFitterImpl::surely_too_big(int level, int quality) const {
    // Lowering the quality shrinks a JPEG less than the table scale grows.
    for (const Probe& p : probes_) {
        if (p.level != level || p.quality < quality) continue;
        const double lowest = kFixedBytes + (static_cast<double>(p.size) - kFixedBytes) * table_scale(p.quality) / table_scale(quality);
        if (lowest > static_cast<double>(max_bytes_)) return true;
    }
    return false;
}

template <typename Guess, typename Test>
std::optional<int> JpegFitterImpl::boundary(int good, int bad, Guess guess, Test test) {
    int same_side = 0;
    bool last_fit = false;
    bool first = true;
    while (bad - good > 1) {
        int x = same_side >= 2 ? good + (bad - good) / 2 : guess(good, bad);
        x = std::clamp(x, good + 1, bad - 1);
        const Outcome outcome = test(x);
        if (outcome == Outcome::Failed) return std::nullopt;
        const bool fit = outcome == Outcome::Fits;
        same_side = (!first && fit == last_fit) ? same_side + 1 : 0;
        first = false;
        last_fit = fit;
        if (fit) good = x;
        else bad = x;
    }
    return good;
}

std::optional<int> JpegFitterImpl::search_quality(int level, int fits, int too_big) {
    const double limit = static_cast<double>(max_bytes_);
    return boundary(
        fits, too_big,
        [&](int good, int bad) {
            // The highest quality expected to fit.
            int q = good + 1;
            for (int candidate = bad - 1; candidate > good; --candidate) {
                if (predict(level, candidate) <= limit) {
                    q = candidate;
                    break;
                }
            }
            return q;
        },
        [&](int q) { return surely_too_big(level, q) ? Outcome::TooBig : probe(level, q); });
}

std::optional<int> JpegFitterImpl::search_level(int too_big, int fits) {
    // Counted from the smallest level up, so that "fits" is the lower end.
    const int n = static_cast<int>(levels_.size());
    const double limit = static_cast<double>(max_bytes_);
    auto found = boundary(
        n - 1 - fits, n - 1 - too_big,
        [&](int good, int bad) {
            int x = good + 1;
            for (int candidate = bad - 1; candidate > good; --candidate) {
                if (predict(n - 1 - candidate, floor_) <= limit) {
                    x = candidate;
                    break;
                }
            }
            return x;
        },
        [&](int x) {
            const int level = n - 1 - x;
            return surely_too_big(level, floor_) ? Outcome::TooBig : probe(level, floor_);
        });
    if (!found) return std::nullopt;
    return n - 1 - *found;
}

void JpegFitterImpl::learn() {
    // Exponents from pairs of probes of this frame that differ in one thing only.
    for (std::size_t i = 0; i < probes_.size(); ++i) {
        for (std::size_t j = i + 1; j < probes_.size(); ++j) {
            const Probe& a = probes_[i];
            const Probe& b = probes_[j];
            const double va = static_cast<double>(a.size) - kFixedBytes, vb = static_cast<double>(b.size) - kFixedBytes;
            if (va < 1000.0 || vb < 1000.0) continue;
            if (a.level == b.level && std::abs(a.quality - b.quality) >= 3) {
                const double e = std::log(va / vb) / std::log(table_scale(b.quality) / table_scale(a.quality));
                model_.table_exponent = std::clamp(0.5 * model_.table_exponent + 0.5 * e, 0.3, 1.2);
            } else if (a.quality == b.quality && a.level != b.level) {
                const double pa = levels_[static_cast<std::size_t>(a.level)].pixels();
                const double pb = levels_[static_cast<std::size_t>(b.level)].pixels();
                const double e = std::log(va / vb) / std::log(pa / pb);
                model_.area_exponent = std::clamp(0.5 * model_.area_exponent + 0.5 * e, 0.4, 1.3);
            }
        }
    }
}

void JpegFitterImpl::remember_ratios(int level, int quality) {
    // The better neighbours measured in this frame, against the choice.
    const auto chosen = measured(level, quality);
    if (!chosen) return;
    std::vector<Ratio> kept;
    const auto keep = [&](int l, int q) {
        if (l < 0 || q > top_) return;
        if (auto size = measured(l, q)) {
            kept.push_back({l, q, static_cast<double>(*size) / static_cast<double>(*chosen)});
            return;
        }
        // Known from an earlier frame against the same choice.
        for (const Ratio& r : better_) {
            if (r.level == l && r.quality == q && level == level_ && quality == quality_) kept.push_back(r);
        }
    };
    keep(level, quality + 1);
    keep(level - 1, floor_);
    better_ = std::move(kept);
}

bool JpegFitterImpl::worth_trying(int level, int quality, std::size_t current_size) const {
    if (level < 0 || quality > top_) return false;
    double expected = 0.0;
    bool known = false;
    for (const Ratio& r : better_) {
        if (r.level == level && r.quality == quality) {
            expected = r.ratio * static_cast<double>(current_size);
            known = true;
        }
    }
    if (!known) expected = predict(level, quality);
    return expected <= kRoomToMoveUp * static_cast<double>(max_bytes_);
}

FitResult JpegFitterImpl::finish(int level, int quality) {
    // The best choice that fitted in this frame: the searches end on it, but sizes that do
    // not shrink with the picture everywhere could leave a better one among the probes.
    if (best_level_ >= 0) {
        level = best_level_;
        quality = best_quality_;
    }
    learn();
    remember_ratios(level, quality);
    settled_ = true;
    level_ = level;
    quality_ = quality;

    const Level& l = levels_[static_cast<std::size_t>(level)];
    FitResult result;
    result.status = FitResult::Status::Fitted;
    result.jpeg = best_;
    result.quality = quality;
    result.width = l.width;
    result.height = l.height;
    result.scale = static_cast<double>(l.width) / frame_->width;
    result.encodes = static_cast<int>(probes_.size());
    if (level != logged_level_ || quality != logged_quality_) {
        log::debug(log::target::capture, "JPEG of the {}x{} screen: {}x{} (scale {:.3f}) at quality {}, {} bytes",
                   frame_->width, frame_->height, l.width, l.height, result.scale, quality, best_.size());
        logged_level_ = level;
        logged_quality_ = quality;
    }
    return result;
}

FitResult JpegFitterImpl::failed() {
    FitResult result;
    result.status = FitResult::Status::EncodeFailed;
    result.error = error_;
    result.encodes = static_cast<int>(probes_.size());
    settled_ = false;
    return result;
}

FitResult JpegFitterImpl::too_large(const platform::FrameView& frame) {
    const int last = static_cast<int>(levels_.size()) - 1;
    const Level& l = levels_.back();
    FitResult result;
    result.status = FitResult::Status::TooLarge;
    const auto size = measured(last, floor_);
    result.error = fmt::format("the {}x{} picture does not fit in {} bytes: even {}x{} at quality {} takes {}", frame.width,
                               frame.height, max_bytes_, l.width, l.height, floor_,
                               size ? fmt::format("{} bytes", *size) : std::string("more"));
    result.encodes = static_cast<int>(probes_.size());
    // Start from the smallest choice next time.
    settled_ = true;
    level_ = last;
    quality_ = floor_;
    better_.clear();
    logged_level_ = -1;
    return result;
}

FitResult JpegFitterImpl::fit(const platform::FrameView& frame) {
    probes_.clear();
    best_level_ = -1;
    scaled_level_ = -1;
    error_.clear();
    frame_ = &frame;
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0) {
        error_ = "there is no picture to encode";
        return failed();
    }
    plan_levels(frame.width, frame.height);
    const int n = static_cast<int>(levels_.size());

    int level = settled_ ? level_ : 0;
    int quality = settled_ ? quality_ : top_;
    const Outcome first = probe(level, quality);
    if (first == Outcome::Failed) return failed();

    if (first == Outcome::Fits) {
        const std::size_t size = *measured(level, quality);
        if (pause_ > 0) {
            --pause_;
            return finish(level, quality);
        }
        // A larger picture at the floor beats any quality at this size.
        if (worth_trying(level - 1, floor_, size)) {
            const Outcome up = probe(level - 1, floor_);
            if (up == Outcome::Failed) return failed();
            if (up == Outcome::Fits) {
                next_pause_ = 1;
                auto found = search_level(-1, level - 1);
                if (!found) return failed();
                auto q = search_quality(*found, floor_, top_ + 1);
                if (!q) return failed();
                return finish(*found, *q);
            }
            pause_ = next_pause_;
            next_pause_ = std::min(2 * next_pause_, kLongestPause);
        } else if (worth_trying(level, quality + 1, size)) {
            const Outcome up = probe(level, quality + 1);
            if (up == Outcome::Failed) return failed();
            if (up == Outcome::Fits) {
                next_pause_ = 1;
                auto q = search_quality(level, quality + 1, top_ + 1);
                if (!q) return failed();
                return finish(level, *q);
            }
            pause_ = next_pause_;
            next_pause_ = std::min(2 * next_pause_, kLongestPause);
        }
        return finish(level, quality);
    }

    // Too big: a lower quality at this size, else smaller sizes.
    next_pause_ = 1;
    auto q = search_quality(level, floor_ - 1, quality);
    if (!q) return failed();
    if (*q >= floor_) return finish(level, *q);
    auto found = search_level(level, n);
    if (!found) return failed();
    if (*found >= n) return too_large(frame);
    q = search_quality(*found, floor_, top_ + 1);
    if (!q) return failed();
    return finish(*found, *q);
}

JpegFitter::JpegFitter(int quality, std::size_t max_bytes) : impl_(std::make_unique<JpegFitterImpl>(quality, max_bytes)) {}
JpegFitter::~JpegFitter() = default;
FitResult JpegFitter::fit(const platform::FrameView& frame) { return impl_->fit(frame); }

}  // namespace mirabeam

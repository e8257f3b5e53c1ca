#include "core/frames/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MIRABEAM_SSE2 1
#endif

namespace mirabeam {

namespace {

// Fixed point with 16-bit lanes: weights are fractions of 65 536. The vertical pass
// turns bytes into values with 8 fraction bits (byte << 8, times a weight, high half);
// the horizontal pass weighs those the same way. Every product drops at most 1/256 of a
// level, and the weights of a pixel add up to exactly one.
constexpr int kWeightBits = 16;
constexpr int kFractionBits = 8;
// Halving first keeps an output pixel within three input pixels each way, four for
// pictures whose sides shrink unevenly; slivers may need more and take slower paths.
constexpr int kMaxRowTaps = 8;
constexpr int kMaxColumnTaps = 4;

std::uint8_t* row_at(std::vector<std::uint8_t>& buffer, std::size_t stride, std::uint32_t y) {
    return buffer.data() + stride * y;
}

}  // namespace

std::uint32_t scaled_length(std::uint32_t length, double factor) {
    const double scaled = std::round(static_cast<double>(length) * factor);
    if (scaled < 1.0) return 1;
    if (scaled >= static_cast<double>(length)) return length;
    return static_cast<std::uint32_t>(scaled);
}

platform::FrameView halve(const platform::FrameView& source, std::vector<std::uint8_t>& out) {
    const std::uint32_t width = source.width / 2;
    const std::uint32_t height = source.height / 2;
    const std::size_t stride = std::size_t{width} * 4;
    out.resize(stride * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* top = source.pixels + source.stride * (2 * std::size_t{y});
        const std::uint8_t* bottom = top + source.stride;
        std::uint8_t* dst = row_at(out, stride, y);
        std::uint32_t x = 0;
#ifdef MIRABEAM_SSE2
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        // Eight input pixels of two rows give four output pixels.
        for (; x + 4 <= width; x += 4) {
            const std::uint8_t* t = top + std::size_t{x} * 8;
            const std::uint8_t* b = bottom + std::size_t{x} * 8;
            __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
            __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16));
            __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16));
            // Column sums of pixel pairs: p0 p1 | p2 p3 | p4 p5 | p6 p7.
            __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero));
            __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero));
            __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero));
            __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero));
            // Add each even pixel to its odd neighbour.
            __m128i q01 = _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
            __m128i q23 = _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));
            q01 = _mm_srli_epi16(_mm_add_epi16(q01, two), 2);
            q23 = _mm_srli_epi16(_mm_add_epi16(q23, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t{x} * 4), _mm_packus_epi16(q01, q23));
        }
#endif
        for (; x < width; ++x) {
            const std::uint8_t* t = top + std::size_t{x} * 8;
            const std::uint8_t* b = bottom + std::size_t{x} * 8;
            for (int c = 0; c < 4; ++c) {
                dst[std::size_t{x} * 4 + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>((t[c] + t[c + 4] + b[c] + b[c + 4] + 2) >> 2);
            }
        }
    }
    return platform::FrameView{out.data(), width, height, stride, source.format};
}

bool ImageScaler::plan(Axis& axis, std::uint32_t from, std::uint32_t to) {
    if (axis.from == from && axis.to == to && !axis.first.empty()) return false;
    axis.from = from;
    axis.to = to;
    // In units of 1/to of an input pixel, input pixel i covers [i*to, (i+1)*to) and
    // output pixel j covers [j*from, (j+1)*from).
    const std::uint64_t f = from;
    const std::uint64_t t = to;
    int taps = 1;
    for (std::uint64_t j = 0; j < t; ++j) {
        const std::uint64_t first = j * f / t;
        const std::uint64_t last = ((j + 1) * f - 1) / t;
        taps = std::max(taps, static_cast<int>(last - first + 1));
    }
    axis.taps = taps;
    axis.first.assign(to, 0);
    axis.weights.assign(std::size_t{to} * static_cast<std::size_t>(taps), 0);
    const int total = 1 << kWeightBits;
    std::vector<int> exact(static_cast<std::size_t>(taps));
    for (std::uint64_t j = 0; j < t; ++j) {
        const std::uint64_t begin = j * f;
        const std::uint64_t end = (j + 1) * f;
        const std::uint64_t first = begin / t;
        axis.first[j] = static_cast<std::uint32_t>(first);
        std::uint16_t* w = axis.weights.data() + j * static_cast<std::uint64_t>(taps);
        int sum = 0;
        std::size_t largest = 0;
        std::fill(exact.begin(), exact.end(), 0);
        for (std::size_t k = 0; k < exact.size(); ++k) {
            const std::uint64_t lo = std::max(begin, (first + k) * t);
            const std::uint64_t hi = std::min(end, (first + k + 1) * t);
            if (hi <= lo) break;
            exact[k] = static_cast<int>((static_cast<std::uint64_t>(total) * (hi - lo) + f / 2) / f);
            sum += exact[k];
            if (exact[k] > exact[largest]) largest = k;
        }
        exact[largest] += total - sum;  // the weights add up exactly
        for (std::size_t k = 0; k < exact.size(); ++k) w[k] = static_cast<std::uint16_t>(std::min(exact[k], 65535));
    }
    return true;
}

namespace {

// Vertical pass: row[i] = the weighted sum of the taps' bytes, with kFractionBits.
template <int Taps>
void weigh_rows(const std::uint8_t* const* src, const std::uint16_t* weight, std::uint16_t* row, std::size_t values) {
    std::size_t i = 0;
#ifdef MIRABEAM_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i w[Taps];
    for (int k = 0; k < Taps; ++k) w[k] = _mm_set1_epi16(static_cast<short>(weight[k]));
    for (; i + 16 <= values; i += 16) {
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < Taps; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src[k] + i));
            // The byte into the high half of the lane: byte << 8.
            lo = _mm_add_epi16(lo, _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), w[k]));
            hi = _mm_add_epi16(hi, _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), w[k]));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i + 8), hi);
    }
#endif
    for (; i < values; ++i) {
        std::uint32_t sum = 0;
        for (int k = 0; k < Taps; ++k) sum += (std::uint32_t{src[k][i]} << kFractionBits) * weight[k] >> kWeightBits;
        row[i] = static_cast<std::uint16_t>(sum);
    }
}

// Any number of taps, for slivers whose sides shrink very unevenly.
void weigh_many_rows(const platform::FrameView& source, std::uint32_t first, int taps, const std::uint16_t* weight,
                     std::uint16_t* row, std::size_t values) {
    std::fill(row, row + values, std::uint16_t{0});
    for (int k = 0; k < taps; ++k) {
        const std::uint8_t* line = source.pixels + source.stride * (first + static_cast<std::uint32_t>(k));
        for (std::size_t i = 0; i < values; ++i) {
            row[i] = static_cast<std::uint16_t>(row[i] + ((std::uint32_t{line[i]} << kFractionBits) * weight[k] >> kWeightBits));
        }
    }
}

// One output pixel of the horizontal pass, computed as the vector path does.
void weigh_columns_one(const std::uint16_t* p, const std::uint16_t* w, int taps, std::uint8_t* dst) {
    for (int c = 0; c < 4; ++c) {
        std::uint32_t sum = 0;
        for (int k = 0; k < taps; ++k) sum += std::uint32_t{p[k * 4 + c]} * w[k] >> kWeightBits;
        dst[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>((sum + (1u << (kFractionBits - 1))) >> kFractionBits, 255));
    }
}

#ifdef MIRABEAM_SSE2
// Horizontal pass, two output pixels at once (one in each half of a register), four per
// store. Returns the number of pixels done.
template <int Taps>
std::uint32_t weigh_columns(const std::uint16_t* row, const std::uint32_t* first, const std::uint16_t* pairs,
                            std::uint32_t width, std::uint8_t* dst) {
    const __m128i round = _mm_set1_epi16(1 << (kFractionBits - 1));
    const auto pair = [&](std::uint32_t at) {
        const std::uint16_t* a = row + std::size_t{first[at]} * 4;
        const std::uint16_t* b = row + std::size_t{first[at + 1]} * 4;
        const std::uint16_t* w = pairs + std::size_t{at / 2} * kMaxColumnTaps * 8;
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < Taps; ++k) {
            const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + k * 4)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + k * 4)));
            sum = _mm_add_epi16(sum, _mm_mulhi_epu16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 8))));
        }
        return _mm_srli_epi16(_mm_add_epi16(sum, round), kFractionBits);
    };
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t{x} * 4), _mm_packus_epi16(pair(x), pair(x + 2)));
    }
    return x;
}
#endif

}  // namespace

platform::FrameView ImageScaler::area_average(const platform::FrameView& source, std::uint32_t width,
                                              std::uint32_t height, std::vector<std::uint8_t>& out) {
    plan(rows_, source.height, height);
    if (plan(columns_, source.width, width) && columns_.taps <= kMaxColumnTaps) {
        // The weights of each pair of output pixels, tap by tap: four times the first
        // pixel's, four times the second's (kMaxColumnTaps taps, unused ones 0).
        column_pairs_.assign(std::size_t{(width + 1) / 2} * kMaxColumnTaps * 8, 0);
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t k = 0; k < static_cast<std::size_t>(columns_.taps); ++k) {
                const std::uint16_t w = columns_.weights[x * static_cast<std::size_t>(columns_.taps) + k];
                std::uint16_t* lanes = column_pairs_.data() + ((x / 2) * kMaxColumnTaps + k) * 8 + (x % 2) * 4;
                std::fill(lanes, lanes + 4, w);
            }
        }
    }
    const std::size_t in_values = std::size_t{source.width} * 4;
    const std::size_t stride = std::size_t{width} * 4;
    out.resize(stride * height);
    // Zeros after the row: an output pixel's taps may reach past the last input pixel.
    row_.assign(in_values + 4 * static_cast<std::size_t>(std::max(columns_.taps, kMaxColumnTaps)), 0);
    std::uint16_t* row = row_.data();

    for (std::uint32_t y = 0; y < height; ++y) {
        // Vertical: the weighted sum of the input rows this output row covers.
        const std::uint32_t first_row = rows_.first[y];
        const std::uint16_t* wv = rows_.weights.data() + std::size_t{y} * static_cast<std::size_t>(rows_.taps);
        const int row_taps =
            static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(rows_.taps), source.height - first_row));
        if (row_taps > kMaxRowTaps) {
            weigh_many_rows(source, first_row, row_taps, wv, row, in_values);
        } else {
            const std::uint8_t* src[kMaxRowTaps];
            std::uint16_t weight[kMaxRowTaps];
            int taps = 0;
            for (int k = 0; k < row_taps; ++k) {
                if (wv[k] == 0) continue;
                src[taps] = source.pixels + source.stride * (first_row + static_cast<std::uint32_t>(k));
                weight[taps] = wv[k];
                ++taps;
            }
            switch (taps) {
                case 1: weigh_rows<1>(src, weight, row, in_values); break;
                case 2: weigh_rows<2>(src, weight, row, in_values); break;
                case 3: weigh_rows<3>(src, weight, row, in_values); break;
                case 4: weigh_rows<4>(src, weight, row, in_values); break;
                default: weigh_many_rows(source, first_row, row_taps, wv, row, in_values); break;
            }
        }

        // Horizontal: the weighted sum of the columns each output pixel covers.
        std::uint8_t* dst = row_at(out, stride, y);
        const int column_taps = columns_.taps;
        std::uint32_t x = 0;
#ifdef MIRABEAM_SSE2
        switch (column_taps) {
            case 1:
            case 2: x = weigh_columns<2>(row, columns_.first.data(), column_pairs_.data(), width, dst); break;
            case 3: x = weigh_columns<3>(row, columns_.first.data(), column_pairs_.data(), width, dst); break;
            case 4: x = weigh_columns<4>(row, columns_.first.data(), column_pairs_.data(), width, dst); break;
            default: break;
        }
#endif
        for (; x < width; ++x) {
            weigh_columns_one(row + std::size_t{columns_.first[x]} * 4,
                              columns_.weights.data() + std::size_t{x} * static_cast<std::size_t>(column_taps), column_taps,
                              dst + std::size_t{x} * 4);
        }
    }
    return platform::FrameView{out.data(), width, height, stride, source.format};
}

platform::FrameView ImageScaler::scale(const platform::FrameView& source, std::uint32_t width, std::uint32_t height) {
    width = std::clamp<std::uint32_t>(width, 1, std::max<std::uint32_t>(source.width, 1));
    height = std::clamp<std::uint32_t>(height, 1, std::max<std::uint32_t>(source.height, 1));
    if (width == source.width && height == source.height) return source;

    platform::FrameView current = source;
    int next = 0;
    while (current.width / 2 >= width && current.height / 2 >= height) {
        current = halve(current, halved_[next]);
        next ^= 1;
    }
    if (current.width == width && current.height == height) return current;
    return area_average(current, width, height, result_);
}

}  // namespace mirabeam

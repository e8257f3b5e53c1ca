// The JPEG fitter on still pictures: what it sends, how close that comes to the best
// choice an exhaustive search finds, and what it costs, beside a plain TurboJPEG
// compress of the whole picture.
//   fit_bench [--no-4k] [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "bench_timing.h"
#include "core/frames/image_scale.h"
#include "core/frames/jpeg_encoder.h"
#include "core/frames/jpeg_fitter.h"
#include "core/frames/media_datagram.h"
#include "picture_quality.h"

namespace mirabeam::bench {
namespace {

struct Choice {
    std::uint32_t width = 0, height = 0;
    int quality = 0;
    std::size_t bytes = 0;
    // The PSNR of 8-bit pictures is not below 0, so the first JPEG that fits and decodes replaces
    // this. A failed decode also gives -1 and does not.
    double psnr = -1.0;
};

// Every quality from the floor up at every size the fitter may choose.
Choice exhaustive_best(const platform::FrameView& picture, int top, PictureQuality& quality) {
    ImageScaler scaler;
    JpegEncoder encoder;
    Choice best;
    // A top below the floor still gets one quality tried, top itself.
    const int floor = std::min(kJpegQualityFloor, top);
    for (double scale : jpeg_fit_scales()) {
        const std::uint32_t w = scaled_length(picture.width, scale), h = scaled_length(picture.height, scale);
        const platform::FrameView scaled = scaler.scale(picture, w, h);
        for (int q = floor; q <= top; ++q) {
            auto jpeg = encoder.encode(scaled, q);
            if (!jpeg || jpeg->size() > kMaxSendablePayload) continue;
            const double psnr = quality.psnr(*jpeg, picture);
            // The PSNR is taken against the whole picture, so scaling loss and JPEG loss count
            // together and different sizes can be compared. On a tie the earlier pair stays.
            if (psnr > best.psnr) best = {w, h, q, jpeg->size(), psnr};
        }
    }
    return best;
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace
}  // namespace mirabeam::bench

int main(int argc, char** argv) {
    using namespace mirabeam;
    using namespace mirabeam::bench;
    bool with_4k = true;
    int frames = 40;
    for (int i = 1; i < argc; ++i) {
        // An unknown argument, or --frames with no value after it, is ignored. Values below 2 are
        // raised to 2.
        if (std::strcmp(argv[i], "--no-4k") == 0) with_4k = false;
        else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::max(2, std::atoi(argv[++i]));
    }

    std::printf("JPEG fitter on still pictures (limit %zu bytes; medians of %d frames)\n", kMaxSendablePayload, frames);
    std::printf("%-14s %3s | %-10s %3s %6s %6s | %7s %6s %6s %6s %6s | %-10s %3s %6s | %5s | %8s %6s\n", "picture", "Q", "fitter",
                "q", "bytes", "PSNR", "1st enc", "1st ms", "enc/f", "ms/f", "scroll", "best", "q", "PSNR", "dB", "plain KB", "ms");
    PictureQuality quality;
    for (auto& bp : bench_pictures(with_4k)) {
        const platform::FrameView picture = bp.picture.view();

        // The first frame, then a steady stream of the same picture.
        JpegFitter fitter(bp.quality);
        auto start = Clock::now();
        FitResult first = fitter.fit(picture);
        const double first_ms = ms_since(start);
        if (first.status != FitResult::Status::Fitted) {
            std::printf("%-14s fitter failed: %s\n", bp.name.c_str(), first.error.c_str());
            continue;
        }
        // Kept apart from the stream below, since a new fitter has no earlier frame to start from.
        const int first_encodes = first.encodes;
        std::vector<double> times;
        int encodes = 0;
        FitResult last;
        // The same fitter keeps going, so whatever it carries over from earlier frames is part of
        // what is timed.
        for (int i = 0; i < frames; ++i) {
            start = Clock::now();
            last = fitter.fit(picture);
            times.push_back(ms_since(start));
            encodes += last.encodes;
        }
        // The last frame stands for the steady state: its bytes, size and quality fill the row,
        // and its PSNR is measured outside the timed loop.
        const std::vector<std::uint8_t> sent(last.jpeg.begin(), last.jpeg.end());
        const double psnr = quality.psnr(sent, picture);

        // Scrolling: a window of the picture that moves down a row a frame (the rows it
        // shows beyond the bottom repeat the top ones).
        testing::Picture tall = bp.picture;
        const std::size_t row_bytes = std::size_t{picture.width} * 4;
        // Appending the first rows lets each window be a plain pointer into one buffer. With 40
        // frames a 1080-row picture grows to 1120 rows, and the last window, starting at row 40,
        // ends exactly where the buffer ends.
        tall.pixels.insert(tall.pixels.end(), bp.picture.pixels.begin(),
                           bp.picture.pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes * static_cast<std::size_t>(frames)));
        // A new fitter, so the still run above does not influence the scroll.
        JpegFitter scroller(bp.quality);
        int scroll_encodes = 0;
        int scroll_misses = 0;
        for (int i = 0; i <= frames; ++i) {
            const platform::FrameView window{tall.pixels.data() + row_bytes * static_cast<std::size_t>(i), picture.width,
                                             picture.height, row_bytes, picture.format};
            const FitResult fit = scroller.fit(window);
            // Window 0 is the scroller's first frame, so its encodes are left out and the sum
            // covers exactly as many windows as the average divides by. A miss in window 0 still
            // counts.
            if (i > 0) scroll_encodes += fit.encodes;
            if (fit.status != FitResult::Status::Fitted || fit.jpeg.size() > kMaxSendablePayload) ++scroll_misses;
        }

        // Uses the same PSNR measure as the fitter's result, so the two can be subtracted for the
        // dB column.
        const Choice best = exhaustive_best(picture, bp.quality, quality);

        JpegEncoder plain;
        std::vector<double> plain_times;
        std::size_t plain_bytes = 0;
        for (int i = 0; i < frames; ++i) {
            start = Clock::now();
            auto jpeg = plain.encode(picture, bp.quality);
            plain_times.push_back(ms_since(start));
            plain_bytes = jpeg ? jpeg->size() : 0;
        }

        // A single miss turns the scroll column into -1. The dB column is negative when the fitter
        // falls short of the best: 35.10 against 35.60 prints -0.50.
        std::printf("%-14s %3d | %-10s %3d %6zu %6.2f | %7d %6.1f %6.2f %6.2f %6.2f | %-10s %3d %6.2f | %+5.2f | %8.1f %6.2f\n",
                    bp.name.c_str(), bp.quality, size_text(last.width, last.height).c_str(), last.quality, sent.size(), psnr,
                    first_encodes, first_ms, static_cast<double>(encodes) / frames, median(times),
                    scroll_misses > 0 ? -1.0 : static_cast<double>(scroll_encodes) / frames,
                    size_text(best.width, best.height).c_str(), best.quality, best.psnr, psnr - best.psnr, plain_bytes / 1000.0,
                    median(plain_times));
        // The exhaustive search runs for each picture, so a finished row is pushed out before the
        // next one starts.
        std::fflush(stdout);
    }
    std::printf("fitter: what is sent in the steady state; 1st: encodes and ms of the first frame; enc/f, ms/f: per later frame\n"
                "of the same picture; scroll: encodes per frame while the picture scrolls a row a frame (-1: a frame did not fit).\n"
                "best: the highest PSNR of all (size, quality) pairs that fit; dB: the fitter's PSNR minus the best's.\n"
                "PSNR: the JPEG decoded and scaled back up (bilinear) against the whole picture. plain: one TurboJPEG compress of\n"
                "the whole picture at Q (too large to send; the encode-only limit).\n");
}

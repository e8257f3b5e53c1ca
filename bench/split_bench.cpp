// The one-datagram path beside the split path on the benchmark pictures and on a scrolling
// text page: PSNR against the screen, bytes per frame on the wire, the sender's and the
// receiver's CPU per frame, and the frames delivered through 1 % random loss.
//   split_bench [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "bench_timing.h"
#include "core/frames/frame_producer.h"
#include "core/frames/jpeg_decoder.h"
#include "core/frames/jpeg_fitter.h"
#include "core/frames/split_frame.h"
#include "core/frames/split_frame_assembler.h"
#include "picture_quality.h"
#include "platform/fake/fake_capturer.h"

namespace mirabeam::bench {
namespace {

// A capturer that hands out prepared pictures, one per capture.
class PictureCapturer final : public platform::ScreenCapturer {
public:
    explicit PictureCapturer(std::vector<platform::FrameView> pictures) : pictures_(std::move(pictures)) {}
    std::vector<platform::MonitorHandle> enumerate_monitors() override { return {0}; }
    Result<platform::MonitorGeometry> monitor_geometry(platform::MonitorHandle) override {
        return platform::MonitorGeometry{0, 0, pictures_[0].width, pictures_[0].height};
    }
    Result<platform::FrameView> capture(const platform::MonitorGeometry&) override {
        return pictures_[next_++ % pictures_.size()];
    }

private:
    std::vector<platform::FrameView> pictures_;
    std::size_t next_ = 0;
};

struct Figures {
    double psnr = 0, kilobytes = 0, sender_ms = 0, receiver_ms = 0, delivered = 0;
    std::uint32_t width = 0, height = 0;
};

Figures run(const std::vector<platform::FrameView>& frames, bool split, int quality, PictureQuality& measure) {
    PictureCapturer screen(frames);
    FrameProducer producer(screen, quality, 0, full_size_settings("1080p", "auto", 0, 30));
    SplitFrameWriter writer(1);
    SplitFrameAssembler assembler;
    JpegDecoder decoder;
    DecodedPicture decoded;
    std::mt19937 random(3);
    std::bernoulli_distribution lost(0.01);
    std::vector<double> sender, receiver, psnr, bytes;
    int delivered = 0;
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto start = Clock::now();
        ProducedFrame frame = producer.produce({.one_datagram = !split, .full_size = split});
        const FitResult& fit = split ? frame.full : frame.fit;
        if (fit.status != FitResult::Status::Fitted) continue;
        std::span<const std::uint8_t> jpeg = fit.jpeg;
        std::size_t wire = kMediaHeaderSize + jpeg.size();
        if (split) {
            writer.write(static_cast<std::uint32_t>(i), jpeg, 0.01);
            wire = writer.parts() * (kPartHeaderSize + writer.layout().shard_size);
        }
        sender.push_back(ms_since(start));
        bytes.push_back(static_cast<double>(wire));
        if (i < 12) psnr.push_back(measure.psnr(jpeg, frames[i % frames.size()]));

        // The receiver: gather the parts that got through, then decode once.
        start = Clock::now();
        std::optional<std::span<const std::uint8_t>> whole;
        if (split) {
            for (std::size_t k = 0; k < writer.parts(); ++k) {
                if (lost(random)) continue;
                if (auto got = assembler.add(writer.part(k), 1)) whole = got->payload;
            }
        } else if (!lost(random)) {
            whole = jpeg;
        }
        if (whole && decoder.decode(*whole, decoded)) ++delivered;
        receiver.push_back(ms_since(start));
    }
    Figures f;
    f.psnr = median(psnr);
    f.kilobytes = median(bytes) / 1000.0;
    f.sender_ms = median(sender);
    f.receiver_ms = median(receiver);
    f.delivered = 100.0 * delivered / static_cast<double>(n);
    f.width = static_cast<std::uint32_t>(decoded.width);
    f.height = static_cast<std::uint32_t>(decoded.height);
    return f;
}

}  // namespace
}  // namespace mirabeam::bench

int main(int argc, char** argv) {
    using namespace mirabeam;
    using namespace mirabeam::bench;
    int count = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) count = std::max(4, std::atoi(argv[++i]));
    }
    std::printf("One datagram against split frames (1080p box, quality of 1080p, parity for 1 %% loss; medians of %d "
                "frames, each a changed picture)\n",
                count);
    std::printf("%-16s %-6s %10s %7s %9s %10s %12s %11s\n", "picture", "path", "size", "PSNR", "KB/frame", "sender ms",
                "receiver ms", "delivered %");
    PictureQuality measure;
    auto pictures = bench_pictures(false);
    // A text page scrolling a row of text (16 pixels) a frame.
    std::vector<testing::Picture> scrolled;
    for (const auto& bp : pictures) {
        if (bp.name.find("text") == std::string::npos && bp.name.find("ui") == std::string::npos) continue;
        const std::size_t row_bytes = std::size_t{bp.picture.width} * 4;
        for (int i = 0; i < 16; ++i) {
            testing::Picture p = bp.picture;
            std::rotate(p.pixels.begin(), p.pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes * 16 * i), p.pixels.end());
            scrolled.push_back(std::move(p));
        }
        break;
    }
    struct Scene {
        std::string name;
        std::vector<platform::FrameView> frames;
        int quality;
    };
    std::vector<Scene> scenes;
    // Two pictures of each, one pixel apart, so that every pass encodes.
    std::vector<testing::Picture> marked;
    marked.reserve(2 * pictures.size());  // the scenes' views point into these
    for (const auto& bp : pictures) {
        Scene scene{bp.name, {}, bp.quality};
        for (int i = 0; i < 2; ++i) {
            testing::Picture p = bp.picture;
            p.pixels[0] ^= static_cast<std::uint8_t>(i + 1);
            marked.push_back(std::move(p));
        }
        scene.frames = {marked[marked.size() - 2].view(), marked.back().view()};
        scenes.push_back(std::move(scene));
    }
    if (!scrolled.empty()) {
        Scene scroll{"scrolling text", {}, jpeg_quality_for("1080p")};
        for (const auto& p : scrolled) scroll.frames.push_back(p.view());
        scenes.push_back(std::move(scroll));
    }
    for (auto& scene : scenes) {
        std::vector<platform::FrameView> frames;
        for (int i = 0; i < count; ++i) frames.push_back(scene.frames[static_cast<std::size_t>(i) % scene.frames.size()]);
        for (bool split : {false, true}) {
            const Figures f = run(frames, split, scene.quality, measure);
            const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
            std::printf("%-16s %-6s %10s %7.1f %9.1f %10.2f %12.2f %11.1f\n", scene.name.c_str(), split ? "split" : "one",
                        size.c_str(), f.psnr, f.kilobytes, f.sender_ms, f.receiver_ms, f.delivered);
        }
    }
    return 0;
}

// The pixel work of one frame, piece by piece (Google Benchmark).
#include <benchmark/benchmark.h>

#include "core/frames/image_scale.h"
#include "core/frames/jpeg_encoder.h"
#include "core/frames/jpeg_fitter.h"
#include "support/test_pictures.h"

namespace mirabeam::bench {
namespace {

const testing::Picture& desktop(testing::Scene scene) {
    static const testing::Picture text = testing::make_picture(testing::Scene::TextPage, 1920, 1080);
    static const testing::Picture photo = testing::make_picture(testing::Scene::Photograph, 1920, 1080);
    return scene == testing::Scene::TextPage ? text : photo;
}

// Scaling a 1920x1080 picture by the factor in 1/16ths given as the argument.
void Scale(benchmark::State& state) {
    const auto picture = desktop(testing::Scene::TextPage).view();
    const double factor = static_cast<double>(state.range(0)) / 16.0;
    ImageScaler scaler;
    for (auto _ : state) {
        auto out = scaler.scale(picture, scaled_length(1920, factor), scaled_length(1080, factor));
        benchmark::DoNotOptimize(out.pixels);
    }
    state.SetLabel(std::to_string(scaled_length(1920, factor)) + "x" + std::to_string(scaled_length(1080, factor)));
}
BENCHMARK(Scale)->Arg(15)->Arg(12)->Arg(9)->Arg(8)->Arg(7)->Arg(4)->Unit(benchmark::kMillisecond);

// One TurboJPEG encode at quality 80 of the text page scaled by the argument in 1/16ths.
void Encode(benchmark::State& state) {
    const auto picture = desktop(testing::Scene::TextPage).view();
    const double factor = static_cast<double>(state.range(0)) / 16.0;
    ImageScaler scaler;
    const auto scaled = scaler.scale(picture, scaled_length(1920, factor), scaled_length(1080, factor));
    JpegEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = encoder.encode(scaled, 80);
        bytes = jpeg->size();
    }
    state.SetLabel(std::to_string(scaled.width) + "x" + std::to_string(scaled.height) + " " + std::to_string(bytes) + " bytes");
}
BENCHMARK(Encode)->Arg(16)->Arg(12)->Arg(8)->Arg(7)->Unit(benchmark::kMillisecond);

// The fitter's steady state: the same picture again and again.
void FitSteady(benchmark::State& state) {
    const auto picture = desktop(state.range(0) == 0 ? testing::Scene::TextPage : testing::Scene::Photograph).view();
    JpegFitter fitter(80);
    FitResult result = fitter.fit(picture);
    for (auto _ : state) {
        result = fitter.fit(picture);
        benchmark::DoNotOptimize(result.jpeg.data());
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "text " : "photo ") + std::to_string(result.width) + "x" +
                   std::to_string(result.height) + " q" + std::to_string(result.quality));
}
BENCHMARK(FitSteady)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirabeam::bench

BENCHMARK_MAIN();

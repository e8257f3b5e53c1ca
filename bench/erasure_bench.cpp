// The erasure coder on a split frame's group: 160 data datagrams of 1376 bytes, 8 parity.
// MB/s counts the group's data bytes (10^6 bytes a second), coded or rebuilt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/frames/erasure_code.h"

namespace mirabeam::bench {
namespace {

constexpr std::size_t kData = 160, kParity = 8, kShard = 1376;

struct CodedGroup {
    std::vector<std::vector<std::uint8_t>> shards{kData + kParity, std::vector<std::uint8_t>(kShard)};
    std::vector<std::uint8_t*> pointers;

    CodedGroup() {
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < kData; ++i)
            for (auto& byte : shards[i]) byte = static_cast<std::uint8_t>(rng());
        for (auto& shard : shards) pointers.push_back(shard.data());
    }
    std::span<const std::uint8_t* const> data() const { return {pointers.data(), kData}; }
    std::span<std::uint8_t* const> parity() const { return {pointers.data() + kData, kParity}; }
};

// The rate as a label: Google Benchmark's own counters would print it with a k or G prefix.
class Rate {
public:
    explicit Rate(benchmark::State& state) : state_(state), start_(std::chrono::steady_clock::now()) {}
    void label(const std::string& what = {}) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        const double bytes = static_cast<double>(state_.iterations()) * kData * kShard;
        char text[32];
        std::snprintf(text, sizeof text, "%.0f MB/s", bytes / 1e6 / took.count());
        state_.SetLabel(what.empty() ? std::string(text) : std::string(text) + ", " + what);
    }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

void ErasureEncode(benchmark::State& state) {
    CodedGroup group;
    ErasureCoder coder;
    Rate rate(state);
    for (auto _ : state) {
        coder.encode(group.data(), group.parity(), kShard);
        benchmark::ClobberMemory();
    }
    rate.label();
}
BENCHMARK(ErasureEncode)->Unit(benchmark::kMicrosecond);

// Rebuilding the number of data shards given as the argument, spread over the group, from
// as many parity shards: each call solves its loss afresh, as every group's differs.
void ErasureRebuild(benchmark::State& state) {
    const auto lost = static_cast<std::size_t>(state.range(0));
    CodedGroup group;
    ErasureCoder coder;
    coder.encode(group.data(), group.parity(), kShard);
    auto present = std::make_unique<bool[]>(kData + kParity);
    std::fill_n(present.get(), kData + kParity, true);
    for (std::size_t i = 0; i < lost; ++i) present[i * (kData / lost)] = false;
    const std::span<const bool> arrived(present.get(), kData + kParity);
    Rate rate(state);
    for (auto _ : state) {
        if (!coder.rebuild(group.pointers, arrived, kData, kShard)) state.SkipWithError("rebuild failed");
        benchmark::ClobberMemory();
    }
    rate.label(std::to_string(lost) + " of " + std::to_string(kData) + " data lost");
}
BENCHMARK(ErasureRebuild)->Arg(1)->Arg(kParity)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirabeam::bench

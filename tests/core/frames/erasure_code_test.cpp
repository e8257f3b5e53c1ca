// The erasure coder: any k of the k + m shards give back the data byte for byte, fewer give
// nothing and touch nothing, and the parity is the one code every peer computes.
#include "core/frames/erasure_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace mirabeam {
namespace {

struct Shape {
    std::size_t k, m, size;
};

std::string describe(const Shape& s) {
    return std::to_string(s.k) + "+" + std::to_string(s.m) + " of " + std::to_string(s.size) + " bytes";
}

// One group: random data and the parity a fresh coder makes of it.
struct Group {
    Shape shape;
    std::vector<std::vector<std::uint8_t>> shards;

    Group(Shape s, std::mt19937& rng) : shape(s), shards(s.k + s.m, std::vector<std::uint8_t>(s.size)) {
        for (std::size_t i = 0; i < s.k; ++i)
            for (auto& byte : shards[i]) byte = static_cast<std::uint8_t>(rng());
        ErasureCoder fresh;
        encode_with(fresh);
    }
    std::vector<std::uint8_t*> pointers() {
        std::vector<std::uint8_t*> out;
        for (auto& shard : shards) out.push_back(shard.data());
        return out;
    }
    void encode_with(ErasureCoder& coder) {
        const auto all = pointers();
        const std::vector<const std::uint8_t*> data(all.begin(), all.begin() + shape.k);
        coder.encode(data, std::span(all).subspan(shape.k), shape.size);
    }
};

// Which shards arrived (a std::vector<bool> has no bools to point at).
struct Presence {
    std::size_t count;
    std::unique_ptr<bool[]> bits;
    std::span<const bool> view() const { return {bits.get(), count}; }
};

// Marks the lost shards and fills them with a pattern that a rebuild has to overwrite.
Presence lose(Group& group, const std::vector<std::size_t>& lost) {
    Presence presence{group.shards.size(), std::make_unique<bool[]>(group.shards.size())};
    std::fill_n(presence.bits.get(), presence.count, true);
    for (std::size_t i : lost) {
        presence.bits[i] = false;
        std::fill(group.shards[i].begin(), group.shards[i].end(), std::uint8_t{0xA5});
    }
    return presence;
}

bool rebuild(ErasureCoder& coder, Group& group, const Presence& presence) {
    const auto shards = group.pointers();
    return coder.rebuild(shards, presence.view(), group.shape.k, group.shape.size);
}

// GF(2^8) with the polynomial 0x11D, by shift and add: nothing shared with ISA-L's tables.
std::uint8_t reference_mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1) product ^= a;
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    }
    return product;
}

std::array<std::uint8_t, 256> reference_inverses() {
    std::array<std::uint8_t, 256> inverse{};
    for (int a = 1; a < 256; ++a)
        for (int x = 1; x < 256; ++x)
            if (reference_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(x)) == 1)
                inverse[a] = static_cast<std::uint8_t>(x);
    return inverse;
}

// Losses of up to m shards: all the data when the parity can stand for it, the parity alone,
// exactly m, and a few of random size and place.
std::vector<std::vector<std::size_t>> loss_patterns(const Shape& s, std::mt19937& rng) {
    std::vector<std::size_t> all(s.k + s.m);
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::vector<std::size_t>> patterns;
    if (s.m >= s.k) patterns.emplace_back(all.begin(), all.begin() + s.k);
    patterns.emplace_back(all.begin() + s.k, all.end());
    for (int round = 0; round < 5; ++round) {
        std::shuffle(all.begin(), all.end(), rng);
        const std::size_t lost = round == 0 ? s.m : 1 + rng() % s.m;
        patterns.emplace_back(all.begin(), all.begin() + lost);
    }
    return patterns;
}

TEST(ErasureCoder, AnyKShardsGiveBackTheDataAndTheParityIsTheAgreedCode) {
    // Sizes below and between the vector widths (16, 32, 64) take ISA-L's tails and C path.
    const Shape shapes[] = {
        {1, 1, 1},      {1, 1, 1377},    {2, 3, 31},     {5, 3, 64},   {16, 16, 1377},
        {160, 8, 1376}, {200, 55, 1377}, {100, 155, 33}, {254, 1, 63}, {1, 254, 17},
    };
    std::mt19937 rng(20240611);
    const auto inverse = reference_inverses();
    // One coder for every shape and loss, as a receiver keeps one across groups.
    ErasureCoder coder;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(describe(shape));
        const Group sent(shape, rng);

        // Parity row i (counted from k) weighs data shard j by 1 / (i xor j): ISA-L's Cauchy
        // code, which Linux and Windows peers must both send. Sampled bytes, the last included.
        std::vector<std::size_t> sampled;
        for (std::size_t b = 0; b < shape.size; b += 97) sampled.push_back(b);
        sampled.push_back(shape.size - 1);
        for (std::size_t p = 0; p < shape.m; ++p)
            for (std::size_t b : sampled) {
                std::uint8_t expected = 0;
                for (std::size_t j = 0; j < shape.k; ++j)
                    expected ^= reference_mul(inverse[(shape.k + p) ^ j], sent.shards[j][b]);
                ASSERT_EQ(sent.shards[shape.k + p][b], expected) << "parity " << p << " byte " << b;
            }

        for (const auto& lost : loss_patterns(shape, rng)) {
            SCOPED_TRACE("lost " + ::testing::PrintToString(lost));
            Group received = sent;
            const Presence presence = lose(received, lost);
            ASSERT_TRUE(rebuild(coder, received, presence));
            for (std::size_t i = 0; i < shape.k; ++i) ASSERT_EQ(received.shards[i], sent.shards[i]) << "data " << i;
            for (std::size_t i : lost) {
                if (i < shape.k) continue;
                EXPECT_EQ(received.shards[i], std::vector<std::uint8_t>(shape.size, 0xA5)) << "lost parity " << i;
            }
        }
    }
}

TEST(ErasureCoder, FewerThanKShardsGiveFalseAndTouchNothing) {
    struct Case {
        Shape shape;
        std::vector<std::size_t> lost;
    };
    std::vector<std::size_t> last_data_and_parity_but_one(56);
    std::iota(last_data_and_parity_but_one.begin(), last_data_and_parity_but_one.end(), 198);
    const Case cases[] = {
        {{1, 1, 7}, {0, 1}},                              // nothing arrived
        {{10, 4, 1377}, {0, 3, 5, 9, 12}},                // m + 1 lost, some of them parity
        {{10, 4, 1377}, {0, 1, 2, 3, 4}},                 // m + 1 data lost, all parity there
        {{200, 55, 64}, last_data_and_parity_but_one},    // k - 1 present, the last parity among them
    };
    std::mt19937 rng(7);
    ErasureCoder coder;
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.shape) + " lost " + ::testing::PrintToString(c.lost));
        Group received(c.shape, rng);
        const Presence presence = lose(received, c.lost);
        const auto before = received.shards;
        EXPECT_FALSE(rebuild(coder, received, presence));
        EXPECT_EQ(received.shards, before);
    }
}

TEST(ErasureCoder, OneCoderAcrossChangingShapesMakesTheParityOfAFreshOne) {
    // The same k with another m, another k with the same m, the same k + m split otherwise,
    // then back: each a change of the kept tables. Rebuilds in between must not disturb them.
    const Shape shapes[] = {{10, 4, 100}, {10, 5, 100}, {11, 4, 33}, {12, 2, 1377}, {10, 4, 100}, {160, 8, 1376}};
    std::mt19937 rng(99);
    ErasureCoder coder;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(describe(shape));
        const Group fresh(shape, rng);
        Group reused = fresh;
        for (std::size_t p = shape.k; p < shape.k + shape.m; ++p) reused.shards[p].assign(shape.size, 0);
        reused.encode_with(coder);
        EXPECT_EQ(reused.shards, fresh.shards);

        Group received = fresh;
        const Presence presence = lose(received, {0, shape.k + shape.m - 1});
        ASSERT_TRUE(rebuild(coder, received, presence));
        EXPECT_EQ(received.shards[0], fresh.shards[0]);
    }
}

}  // namespace
}  // namespace mirabeam

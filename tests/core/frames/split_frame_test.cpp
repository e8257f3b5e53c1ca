// Split frames: cut into parts with parity, carried through loss, reordering and
// interleaving, and gathered back into exactly the JPEG that was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/frames/split_frame.h"
#include "core/frames/split_frame_assembler.h"

namespace mirabeam {
namespace {

std::vector<std::uint8_t> some_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

std::vector<std::vector<std::uint8_t>> parts_of(const SplitFrameWriter& writer) {
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t k = 0; k < writer.parts(); ++k) parts.emplace_back(writer.part(k).begin(), writer.part(k).end());
    return parts;
}

// Feeds parts to the assembler; the frames that came out, in order.
struct Delivered {
    std::uint32_t frame_number;
    std::vector<std::uint8_t> jpeg;
};
std::vector<Delivered> feed(SplitFrameAssembler& assembler, const std::vector<std::vector<std::uint8_t>>& parts,
                            std::uint64_t source = 1) {
    std::vector<Delivered> out;
    for (const auto& part : parts) {
        if (auto frame = assembler.add(part, source))
            out.push_back({frame->frame_number, {frame->payload.begin(), frame->payload.end()}});
    }
    return out;
}

TEST(SplitFrame, PartsStayWithinOneDatagramAndComeBackWhole) {
    struct Case {
        std::size_t length;
        double loss;  // the share of parts dropped at random, before the parts are shuffled
    };
    const Case cases[] = {{1, 0}, {1376, 0}, {1377, 0}, {64'000, 0}, {300'000, 0}, {300'000, 0.01},
                          {2'500'000, 0.01}, {kMaxSplitFrameBytes, 0.002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const auto jpeg = some_bytes(c.length, static_cast<std::uint32_t>(c.length));
        SplitFrameWriter writer(7);
        writer.write(41, jpeg, c.loss);
        auto parts = parts_of(writer);
        for (const auto& part : parts) ASSERT_LE(part.size(), kMaxPartDatagram);
        // No part is mistaken for a one-datagram frame by a receiver that knows only those.
        for (const auto& part : parts) ASSERT_FALSE(read_media_datagram(part));

        std::mt19937 random(5);
        std::bernoulli_distribution lost(c.loss);
        bool data_lost = false;
        std::erase_if(parts, [&](const auto& part) {
            if (!lost(random)) return false;
            data_lost = data_lost || read_part_header(part)->index < writer.layout().data_parts();
            return true;
        });
        std::shuffle(parts.begin(), parts.end(), random);
        SplitFrameAssembler assembler;
        auto delivered = feed(assembler, parts);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].frame_number, 41u);
        EXPECT_TRUE(delivered[0].jpeg == jpeg);
        if (data_lost) {
            EXPECT_EQ(assembler.counters().frames_rebuilt, 1u);
        }
    }
}

// At 1 % random loss, at least 9 frames in 10 of a full-size text screen get through.
TEST(SplitFrame, NineFramesInTenSurviveOnePercentLoss) {
    const auto jpeg = some_bytes(400'000, 3);
    SplitFrameWriter writer(9);
    SplitFrameAssembler assembler;
    std::mt19937 random(11);
    std::bernoulli_distribution lost(0.01);
    int delivered = 0;
    const int frames = 300;
    for (int n = 0; n < frames; ++n) {
        writer.write(static_cast<std::uint32_t>(n), jpeg, 0.01);
        for (std::size_t k = 0; k < writer.parts(); ++k) {
            if (lost(random)) continue;
            if (auto frame = assembler.add(writer.part(k), 1)) {
                ++delivered;
                ASSERT_TRUE(std::equal(frame->payload.begin(), frame->payload.end(), jpeg.begin(), jpeg.end()));
            }
        }
    }
    EXPECT_GE(delivered, frames * 9 / 10);
    // The parity share stays small: under a tenth of the data parts.
    EXPECT_LT(writer.layout().parts() - writer.layout().data_parts(), writer.layout().data_parts() / 10);
}

TEST(SplitFrame, InterleavedFramesNeverMix) {
    const auto a = some_bytes(50'000, 1), b = some_bytes(50'000, 2), c = some_bytes(30'000, 3);
    SplitFrameWriter writer(1);
    writer.write(1, a, 0);
    auto first = parts_of(writer);
    const std::size_t first_parity = writer.layout().group_parity;
    writer.write(2, b, 0);
    auto second = parts_of(writer);
    writer.write(3, c, 0);
    auto third = parts_of(writer);

    SplitFrameAssembler assembler;
    // Frames 1 and 2 interleaved, more of frame 1 held back than its parity makes up for:
    // frame 2 comes out first, and frame 1, now behind what was shown, never does.
    const std::size_t held_back = first_parity + 1;
    std::vector<std::vector<std::uint8_t>> held(first.begin(), first.begin() + static_cast<long>(held_back));
    first.erase(first.begin(), first.begin() + static_cast<long>(held_back));
    std::vector<std::vector<std::uint8_t>> mixed;
    for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size()) mixed.push_back(first[i]);
        if (i < second.size()) mixed.push_back(second[i]);
    }
    mixed.insert(mixed.end(), held.begin(), held.end());
    auto delivered = feed(assembler, mixed);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].frame_number, 2u);
    EXPECT_TRUE(delivered[0].jpeg == b);
    EXPECT_EQ(assembler.counters().frames_incomplete, 1u);

    // A part that claims frame 3's number with another shape belongs to nothing, and the
    // same frame number from another stream or sender is another frame.
    SplitFrameWriter other_stream(2);
    other_stream.write(3, a, 0);
    auto foreign = parts_of(other_stream);
    auto forged = foreign.front();
    forged[12] = 0, forged[13] = 0, forged[14] = 0, forged[15] = 1;  // stream 1, as frame 3's
    std::vector<std::vector<std::uint8_t>> stream = {third.front(), forged};
    stream.insert(stream.end(), third.begin() + 1, third.end());
    delivered = feed(assembler, stream);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].jpeg == c);
    delivered = feed(assembler, foreign, /*source=*/2);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].jpeg == a);
}

TEST(SplitFrame, AFrameTooDamagedIsDroppedAndCounted) {
    const auto jpeg = some_bytes(200'000, 8);
    SplitFrameWriter writer(4);
    writer.write(1, jpeg, 0);
    auto parts = parts_of(writer);
    const std::size_t sent = parts.size();
    const std::size_t parity = writer.layout().group_parity;
    // One more part than a group's parity can make up for, all of the first group.
    std::vector<std::size_t> drop;
    for (std::size_t k = 0; k < parts.size() && drop.size() <= parity; ++k) {
        auto header = read_part_header(parts[k]);
        if (header && writer.layout().group_of(header->index) == 0) drop.push_back(k);
    }
    for (auto k = drop.rbegin(); k != drop.rend(); ++k) parts.erase(parts.begin() + static_cast<long>(*k));

    SplitFrameAssembler assembler;
    EXPECT_TRUE(feed(assembler, parts).empty());
    // The next two frames retire it.
    writer.write(2, jpeg, 0);
    feed(assembler, parts_of(writer));
    writer.write(3, jpeg, 0);
    EXPECT_EQ(feed(assembler, parts_of(writer)).size(), 1u);
    EXPECT_EQ(assembler.counters().frames_incomplete, 1u);
    EXPECT_EQ(assembler.counters().frames_completed, 2u);
    EXPECT_EQ(assembler.counters().datagrams_lost, drop.size());

    auto reports = assembler.take_loss_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].report.stream, 4u);
    EXPECT_EQ(reports[0].report.expected, 2 * sent);
    EXPECT_EQ(reports[0].report.received, 2 * sent - drop.size());
    EXPECT_TRUE(assembler.take_loss_reports().empty());
}

TEST(SplitFrame, MalformedPartsAreNotParts) {
    SplitFrameWriter writer(1);
    writer.write(5, some_bytes(5000, 1), 0);
    const auto good = parts_of(writer).front();
    ASSERT_TRUE(read_part_header(good));
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"a one-datagram length", 7, 1}, {"another tag", 8, 0x4E},        {"another version", 10, 2},
        {"parity beyond data", 11, 200},  {"a length of zero", 16, 0},     {"an index beyond the parts", 20, 0xFF},
        {"no data per group", 22, 0},     {"the reserved byte", 23, 1},
    };
    for (const Case& c : cases) {
        auto bad = good;
        if (c.at == 16) std::fill(bad.begin() + 16, bad.begin() + 20, 0);
        else bad[c.at] = c.value;
        EXPECT_FALSE(read_part_header(bad)) << c.what;
    }
    EXPECT_FALSE(read_part_header(std::span(good).first(kPartHeaderSize)));
    auto too_long = good;
    too_long.resize(kMaxPartDatagram + 1);
    EXPECT_FALSE(read_part_header(too_long));

    EXPECT_TRUE(read_loss_report(write_loss_report({3, 10, 9})));
    EXPECT_FALSE(read_loss_report(write_loss_report({3, 10, 11})));  // more received than sent
}

TEST(SplitFrame, ParityFollowsTheLoss) {
    std::size_t previous = 0;
    for (double loss : {0.0, 0.002, 0.01, 0.05, 0.2}) {
        const std::size_t parity = parity_for_loss(160, loss);
        EXPECT_GE(parity, std::max<std::size_t>(previous, 1)) << loss;
        EXPECT_LE(parity, 95u);
        previous = parity;
    }
    EXPECT_LE(parity_for_loss(160, 0), 4u);
    EXPECT_EQ(parity_for_loss(1, 0.5), 1u);
}

}  // namespace
}  // namespace mirabeam

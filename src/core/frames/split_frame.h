// The split frame: one JPEG spread over datagrams of at most kMaxPartDatagram bytes (no IP
// fragmentation on any usual link), with Reed-Solomon parity per group of parts, so that a
// few lost datagrams cost nothing. Only receivers that announce it in discovery get it.
//
// Each part: a 24-byte header, then one shard of the frame.
//   0  frame number          u32   as in the one-datagram header
//   4  zero                  u32   a one-datagram reader sees a length of 0 and drops it
//   8  tag "MS"              u16
//  10  version (1)           u8
//  11  parity per group      u8
//  12  stream                u32   chosen at random by the sender for each cast
//  16  JPEG length           u32
//  20  part index            u16
//  22  data parts per group  u8
//  23  zero                  u8
// All numbers big-endian. Every part of a frame has the same size; the shard size is that
// size minus the header. Data part i holds JPEG bytes [i·shard, (i+1)·shard), the last one
// padded with zeros. Groups: data parts [g·d, (g+1)·d) (the last group may be shorter),
// each followed in index space by its parity: parity j of group g has index K + g·p + j,
// where K is the number of data parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/frames/erasure_code.h"

namespace mirabeam {

inline constexpr std::size_t kPartHeaderSize = 24;
inline constexpr std::size_t kMaxPartDatagram = 1400;
inline constexpr std::size_t kMaxShardSize = kMaxPartDatagram - kPartHeaderSize;
// Larger than any JPEG of a 4K screen at the best quality; bounds what a receiver holds.
inline constexpr std::size_t kMaxSplitFrameBytes = 8 * 1024 * 1024;
// Data parts per group, at most: groups this size keep the parity share small while a
// group with its parity stays within the code's 255 shards.
inline constexpr std::size_t kMaxGroupData = 160;

// How a frame of `length` bytes is cut; every count follows from the length, the shard
// size, the group size and the parity per group.
struct SplitLayout {
    std::uint32_t length = 0;
    std::size_t shard_size = 0;
    std::size_t group_data = 0;    // d
    std::size_t group_parity = 0;  // p

    std::size_t data_parts() const { return (length + shard_size - 1) / shard_size; }
    std::size_t groups() const { return (data_parts() + group_data - 1) / group_data; }
    std::size_t parts() const { return data_parts() + groups() * group_parity; }
    std::size_t group_of(std::size_t index) const {
        return index < data_parts() ? index / group_data : (index - data_parts()) / group_parity;
    }
    // Data parts in group g (the last group may have fewer).
    std::size_t data_in_group(std::size_t g) const;
    // Whether the layout is one the format allows (and a receiver takes). Parity never
    // outnumbers data in a group, which bounds what a receiver holds for one frame.
    bool valid() const;
    bool operator==(const SplitLayout&) const = default;
};

// The layout of a frame of `length` bytes: shards as large as the datagram allows, evened
// out so that the last one is nearly full; groups evened out the same way; the parity for
// the share of datagrams the receivers lose.
SplitLayout plan_split(std::size_t length, double loss);

// Parity parts per group of `group_data` data parts so that, at the given share of lost
// datagrams, a group is lost less than once in a thousand: at least 1, at most group_data
// and what fits in the code.
std::size_t parity_for_loss(std::size_t group_data, double loss);

struct PartHeader {
    std::uint32_t frame_number = 0;
    std::uint32_t stream = 0;
    std::uint16_t index = 0;
    SplitLayout layout;
};

// None unless the datagram is a part of a valid layout whose index is in range.
std::optional<PartHeader> read_part_header(std::span<const std::uint8_t> datagram);

// Cuts JPEGs into parts and computes their parity. Keeps the parts of the last frame, so
// an unchanged picture can go out again under a new number. One per sender thread.
class SplitFrameWriter {
public:
    explicit SplitFrameWriter(std::uint32_t stream) : stream_(stream) {}

    // Replaces the parts with those of this JPEG (1 to kMaxSplitFrameBytes bytes).
    void write(std::uint32_t frame_number, std::span<const std::uint8_t> jpeg, double loss);
    // The same parts under another frame number.
    void renumber(std::uint32_t frame_number);

    std::size_t parts() const { return order_.size(); }
    // Part k in sending order: data parts round-robin over the groups, then parity the same
    // way, so that a burst of losses falls on many groups, each losing a few.
    std::span<const std::uint8_t> part(std::size_t k) const;
    const SplitLayout& layout() const { return layout_; }
    std::uint32_t stream() const { return stream_; }

private:
    std::uint32_t stream_;
    SplitLayout layout_;
    std::size_t datagram_size_ = 0;
    std::vector<std::uint8_t> datagrams_;  // every part in index order, each datagram_size_ bytes
    std::vector<std::size_t> order_;       // sending order: indices
    ErasureCoder coder_;
    std::vector<const std::uint8_t*> data_rows_;
    std::vector<std::uint8_t*> parity_rows_;
};

// The receiver's report of what arrived of one stream since its last report:
//   "MBLR", stream u32, parts expected u32, parts received u32 (big-endian).
inline constexpr std::size_t kLossReportSize = 16;
struct LossReport {
    std::uint32_t stream = 0;
    std::uint32_t expected = 0;
    std::uint32_t received = 0;
};
std::vector<std::uint8_t> write_loss_report(const LossReport& report);
std::optional<LossReport> read_loss_report(std::span<const std::uint8_t> datagram);

}  // namespace mirabeam

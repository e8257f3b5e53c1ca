#include "core/frames/split_frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace mirabeam {
namespace {

// Streams remembered at once: a few senders, each with a new stream per cast.
constexpr std::size_t kMaxStreams = 8;

// Frame numbers count on and may wrap: a is newer than b when it is less than half the
// number space ahead.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

SplitFrameAssembler::Stream& SplitFrameAssembler::stream_of(std::uint64_t source, std::uint32_t stream) {
    for (Stream& s : streams_) {
        if (s.source == source && s.stream == stream) return s;
    }
    if (streams_.size() >= kMaxStreams) {
        auto quietest = std::min_element(streams_.begin(), streams_.end(),
                                         [](const Stream& a, const Stream& b) { return a.last_seen < b.last_seen; });
        streams_.erase(quietest);
    }
    streams_.push_back(Stream{source, stream, std::nullopt, 0, 0, 0});
    return streams_.back();
}

SplitFrameAssembler::Slot* SplitFrameAssembler::slot_for(const PartHeader& header, std::uint64_t source,
                                                         const Stream& stream) {
    for (Slot& slot : slots_) {
        if (slot.used && slot.source == source && slot.stream == header.stream &&
            slot.frame_number == header.frame_number)
            return &slot;
    }
    // A frame not gathered yet: not one already behind what was shown.
    if (stream.last_delivered && !newer(header.frame_number, *stream.last_delivered)) return nullptr;

    Slot* free = nullptr;
    for (Slot& slot : slots_) {
        if (!slot.used) free = &slot;
    }
    if (!free) {
        // The older of the two gives way, unless both are newer frames of this stream.
        Slot& older = slots_[0].first_seen <= slots_[1].first_seen ? slots_[0] : slots_[1];
        Slot& other = &older == &slots_[0] ? slots_[1] : slots_[0];
        auto behind = [&](const Slot& slot) {
            return slot.source == source && slot.stream == header.stream && newer(slot.frame_number, header.frame_number);
        };
        if (behind(older) && behind(other)) return nullptr;
        free = behind(older) ? &other : &older;
        retire(*free);
    }

    Slot& slot = *free;
    slot.used = true;
    slot.source = source;
    slot.stream = header.stream;
    slot.frame_number = header.frame_number;
    slot.layout = header.layout;
    slot.shards.resize(header.layout.parts() * header.layout.shard_size);
    slot.present.assign(header.layout.parts(), 0);
    slot.group_have.assign(header.layout.groups(), 0);
    slot.groups_ready = 0;
    slot.received = 0;
    slot.delivered = false;
    slot.first_seen = arrivals_;
    return &slot;
}

void SplitFrameAssembler::retire(Slot& slot) {
    if (!slot.used) return;
    const std::size_t parts = slot.layout.parts();
    counters_.datagrams_lost += parts - slot.received;
    if (!slot.delivered) ++counters_.frames_incomplete;
    for (Stream& s : streams_) {
        if (s.source == slot.source && s.stream == slot.stream) {
            s.expected += parts;
            s.received += slot.received;
        }
    }
    slot.used = false;
}

std::optional<MediaFrame> SplitFrameAssembler::deliver(Slot& slot, Stream& stream) {
    const SplitLayout& layout = slot.layout;
    const std::size_t shard = layout.shard_size;
    const std::size_t data = layout.data_parts();
    bool rebuilt = false;
    for (std::size_t g = 0; g < layout.groups(); ++g) {
        const std::size_t k = layout.data_in_group(g);
        const std::size_t first = g * layout.group_data;
        bool whole = true;
        for (std::size_t i = 0; i < k; ++i) whole = whole && slot.present[first + i];
        if (whole) continue;
        rows_.clear();
        for (std::size_t i = 0; i < k; ++i) {
            rows_.push_back(slot.shards.data() + (first + i) * shard);
            row_present_[i] = slot.present[first + i] != 0;
        }
        for (std::size_t j = 0; j < layout.group_parity; ++j) {
            const std::size_t index = data + g * layout.group_parity + j;
            rows_.push_back(slot.shards.data() + index * shard);
            row_present_[k + j] = slot.present[index] != 0;
        }
        // Cannot fail: the group was counted ready with k of its shards present.
        if (!coder_.rebuild(rows_, std::span<const bool>(row_present_, rows_.size()), k, shard)) return std::nullopt;
        rebuilt = true;
    }
    slot.delivered = true;
    ++counters_.frames_completed;
    if (rebuilt) ++counters_.frames_rebuilt;
    stream.last_delivered = slot.frame_number;
    // Older frames of the stream can no longer be shown.
    for (Slot& other : slots_) {
        if (&other != &slot && other.used && other.source == slot.source && other.stream == slot.stream &&
            newer(slot.frame_number, other.frame_number))
            retire(other);
    }
    return MediaFrame{slot.frame_number, std::span<const std::uint8_t>(slot.shards.data(), layout.length)};
}

std::optional<MediaFrame> SplitFrameAssembler::add(std::span<const std::uint8_t> datagram, std::uint64_t source) {
    auto header = read_part_header(datagram);
    if (!header) return std::nullopt;
    ++arrivals_;
    Stream& stream = stream_of(source, header->stream);
    stream.last_seen = arrivals_;
    Slot* slot = slot_for(*header, source, stream);
    // Parts that disagree with their frame's first part about its shape belong to no frame.
    if (!slot || slot->layout != header->layout || slot->present[header->index]) return std::nullopt;

    const SplitLayout& layout = slot->layout;
    std::memcpy(slot->shards.data() + header->index * layout.shard_size, datagram.data() + kPartHeaderSize,
                layout.shard_size);
    slot->present[header->index] = 1;
    ++slot->received;
    const std::size_t group = layout.group_of(header->index);
    if (++slot->group_have[group] == layout.data_in_group(group)) ++slot->groups_ready;
    if (slot->delivered || slot->groups_ready < layout.groups()) return std::nullopt;
    return deliver(*slot, stream);
}

std::vector<SourcedLossReport> SplitFrameAssembler::take_loss_reports() {
    std::vector<SourcedLossReport> reports;
    for (Stream& s : streams_) {
        if (s.expected == 0) continue;
        // A report counts up to the 32-bit limit; the rest goes in the next one.
        const std::uint64_t expected = std::min<std::uint64_t>(s.expected, 0xFFFF'FFFF);
        const std::uint64_t received = std::min(s.received, expected);
        reports.push_back({s.source, LossReport{s.stream, static_cast<std::uint32_t>(expected),
                                                static_cast<std::uint32_t>(received)}});
        s.expected -= expected;
        s.received -= received;
    }
    return reports;
}

}  // namespace mirabeam

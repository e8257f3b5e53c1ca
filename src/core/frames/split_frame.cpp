#include "core/frames/split_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mirabeam {
namespace {

constexpr std::uint16_t kPartTag = 0x4D53;  // "MS"
constexpr std::uint8_t kPartVersion = 1;
constexpr std::uint8_t kLossReportMagic[4] = {'M', 'B', 'L', 'R'};
// The loss assumed at least: a clean link still gets a little parity for the odd drop.
constexpr double kLeastLoss = 0.002;
// How rarely a group may be lost at the loss it was planned for.
constexpr double kGroupLossTarget = 1e-3;

void put16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out + 2, static_cast<std::uint16_t>(v));
}
std::uint16_t get16(const std::uint8_t* in) { return static_cast<std::uint16_t>((in[0] << 8) | in[1]); }
std::uint32_t get32(const std::uint8_t* in) { return (std::uint32_t{get16(in)} << 16) | get16(in + 2); }

std::size_t divide_up(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

void write_part_header(std::uint8_t* out, std::uint32_t frame_number, std::uint32_t stream, std::size_t index,
                       const SplitLayout& layout) {
    put32(out, frame_number);
    put32(out + 4, 0);
    put16(out + 8, kPartTag);
    out[10] = kPartVersion;
    out[11] = static_cast<std::uint8_t>(layout.group_parity);
    put32(out + 12, stream);
    put32(out + 16, layout.length);
    put16(out + 20, static_cast<std::uint16_t>(index));
    out[22] = static_cast<std::uint8_t>(layout.group_data);
    out[23] = 0;
}

}  // namespace

std::size_t SplitLayout::data_in_group(std::size_t g) const {
    const std::size_t first = g * group_data;
    return std::min(group_data, data_parts() - first);
}

bool SplitLayout::valid() const {
    if (length == 0 || length > kMaxSplitFrameBytes) return false;
    if (shard_size == 0 || shard_size > kMaxShardSize) return false;
    if (group_data == 0 || group_parity > group_data || group_data + group_parity > kMaxErasureShards) return false;
    return parts() <= 65'536;
}

std::size_t parity_for_loss(std::size_t group_data, double loss) {
    const double p = std::clamp(loss, kLeastLoss, 0.5);
    const std::size_t room = group_data < kMaxErasureShards ? kMaxErasureShards - group_data : 0;
    const std::size_t most = std::max<std::size_t>(std::min(group_data, room), 1);
    for (std::size_t m = 1; m < most; ++m) {
        // P(more than m of the group's d + m datagrams lost), from the binomial terms.
        const std::size_t n = group_data + m;
        double term = std::pow(1.0 - p, static_cast<double>(n));  // none lost
        double at_most_m = term;
        for (std::size_t i = 1; i <= m; ++i) {
            term *= static_cast<double>(n - i + 1) / static_cast<double>(i) * p / (1.0 - p);
            at_most_m += term;
        }
        if (1.0 - at_most_m < kGroupLossTarget) return m;
    }
    return most;
}

SplitLayout plan_split(std::size_t length, double loss) {
    SplitLayout layout;
    layout.length = static_cast<std::uint32_t>(length);
    const std::size_t data = divide_up(length, kMaxShardSize);
    layout.shard_size = divide_up(length, data);
    layout.group_data = divide_up(data, divide_up(data, kMaxGroupData));
    layout.group_parity = parity_for_loss(layout.group_data, loss);
    return layout;
}

std::optional<PartHeader> read_part_header(std::span<const std::uint8_t> datagram) {
    if (datagram.size() <= kPartHeaderSize) return std::nullopt;
    const std::uint8_t* in = datagram.data();
    if (get32(in + 4) != 0 || get16(in + 8) != kPartTag || in[10] != kPartVersion || in[23] != 0) return std::nullopt;
    PartHeader header;
    header.frame_number = get32(in);
    header.stream = get32(in + 12);
    header.index = get16(in + 20);
    header.layout.length = get32(in + 16);
    header.layout.shard_size = datagram.size() - kPartHeaderSize;
    header.layout.group_data = in[22];
    header.layout.group_parity = in[11];
    if (!header.layout.valid() || header.index >= header.layout.parts()) return std::nullopt;
    return header;
}

void SplitFrameWriter::write(std::uint32_t frame_number, std::span<const std::uint8_t> jpeg, double loss) {
    layout_ = plan_split(jpeg.size(), loss);
    const std::size_t shard = layout_.shard_size;
    const std::size_t data = layout_.data_parts();
    const std::size_t groups = layout_.groups();
    datagram_size_ = kPartHeaderSize + shard;
    datagrams_.resize(layout_.parts() * datagram_size_);

    for (std::size_t index = 0; index < layout_.parts(); ++index)
        write_part_header(datagrams_.data() + index * datagram_size_, frame_number, stream_, index, layout_);
    for (std::size_t i = 0; i < data; ++i) {
        std::uint8_t* body = datagrams_.data() + i * datagram_size_ + kPartHeaderSize;
        const std::size_t from = i * shard;
        const std::size_t count = std::min(shard, jpeg.size() - from);
        std::memcpy(body, jpeg.data() + from, count);
        std::memset(body + count, 0, shard - count);
    }
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t k = layout_.data_in_group(g);
        data_rows_.resize(k);
        parity_rows_.resize(layout_.group_parity);
        for (std::size_t i = 0; i < k; ++i)
            data_rows_[i] = datagrams_.data() + (g * layout_.group_data + i) * datagram_size_ + kPartHeaderSize;
        for (std::size_t j = 0; j < layout_.group_parity; ++j)
            parity_rows_[j] =
                datagrams_.data() + (data + g * layout_.group_parity + j) * datagram_size_ + kPartHeaderSize;
        coder_.encode(data_rows_, parity_rows_, shard);
    }

    order_.clear();
    for (std::size_t row = 0; row < layout_.group_data; ++row)
        for (std::size_t g = 0; g < groups; ++g)
            if (row < layout_.data_in_group(g)) order_.push_back(g * layout_.group_data + row);
    for (std::size_t j = 0; j < layout_.group_parity; ++j)
        for (std::size_t g = 0; g < groups; ++g) order_.push_back(data + g * layout_.group_parity + j);
}

void SplitFrameWriter::renumber(std::uint32_t frame_number) {
    for (std::size_t at = 0; at < datagrams_.size(); at += datagram_size_) put32(datagrams_.data() + at, frame_number);
}

std::span<const std::uint8_t> SplitFrameWriter::part(std::size_t k) const {
    return std::span(datagrams_).subspan(order_[k] * datagram_size_, datagram_size_);
}

std::vector<std::uint8_t> write_loss_report(const LossReport& report) {
    std::vector<std::uint8_t> out(kLossReportSize);
    std::copy(std::begin(kLossReportMagic), std::end(kLossReportMagic), out.begin());
    put32(out.data() + 4, report.stream);
    put32(out.data() + 8, report.expected);
    put32(out.data() + 12, report.received);
    return out;
}

std::optional<LossReport> read_loss_report(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != kLossReportSize ||
        !std::equal(std::begin(kLossReportMagic), std::end(kLossReportMagic), datagram.begin()))
        return std::nullopt;
    LossReport report{get32(datagram.data() + 4), get32(datagram.data() + 8), get32(datagram.data() + 12)};
    if (report.received > report.expected) return std::nullopt;
    return report;
}

}  // namespace mirabeam

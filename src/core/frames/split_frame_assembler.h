// The receiver's side of split frames: parts are gathered by sender, stream and frame
// number; a frame whose parts (or enough of them to rebuild the rest) have arrived comes
// out whole, exactly the JPEG that was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/frames/erasure_code.h"
#include "core/frames/media_datagram.h"
#include "core/frames/split_frame.h"

namespace mirabeam {

struct AssemblyCounters {
    std::uint64_t frames_completed = 0;  // handed on whole
    std::uint64_t frames_rebuilt = 0;    // of those, completed with parity
    std::uint64_t frames_incomplete = 0; // dropped: too few parts arrived to rebuild them
    std::uint64_t datagrams_lost = 0;    // parts of frames no longer gathered that never came
};

// A loss report for the sender a stream came from (the source key given to add()).
struct SourcedLossReport {
    std::uint64_t source = 0;
    LossReport report;
};

// At most two frames are gathered at a time, the two newest: a part of a third frame
// retires the older one (counted incomplete if it was never handed on), and a frame
// handed on retires the older frames of its stream, which could only be shown out of order.
// One per receiver thread; not thread-safe.
class SplitFrameAssembler {
public:
    // `source` tells senders apart (for example address and port); parts of different
    // senders, streams or frames never mix. The frame this part completed, if any; its
    // payload stays valid until the next call.
    std::optional<MediaFrame> add(std::span<const std::uint8_t> datagram, std::uint64_t source);

    const AssemblyCounters& counters() const { return counters_; }

    // What arrived of each stream since the last call, for streams with something to tell.
    std::vector<SourcedLossReport> take_loss_reports();

private:
    struct Slot {
        bool used = false;
        std::uint64_t source = 0;
        std::uint32_t stream = 0;
        std::uint32_t frame_number = 0;
        SplitLayout layout;
        std::vector<std::uint8_t> shards;  // every part's shard in index order
        std::vector<std::uint8_t> present;
        std::vector<std::size_t> group_have;
        std::size_t groups_ready = 0;
        std::size_t received = 0;
        bool delivered = false;
        std::uint64_t first_seen = 0;  // arrival order
    };
    struct Stream {
        std::uint64_t source = 0;
        std::uint32_t stream = 0;
        std::optional<std::uint32_t> last_delivered;
        std::uint64_t expected = 0;  // since the last report
        std::uint64_t received = 0;
        std::uint64_t last_seen = 0;
    };

    Stream& stream_of(std::uint64_t source, std::uint32_t stream);
    Slot* slot_for(const PartHeader& header, std::uint64_t source, const Stream& stream);
    void retire(Slot& slot);
    std::optional<MediaFrame> deliver(Slot& slot, Stream& stream);

    Slot slots_[2];
    std::vector<Stream> streams_;
    std::uint64_t arrivals_ = 0;
    AssemblyCounters counters_;
    ErasureCoder coder_;
    std::vector<std::uint8_t*> rows_;
    bool row_present_[kMaxErasureShards] = {};
};

}  // namespace mirabeam

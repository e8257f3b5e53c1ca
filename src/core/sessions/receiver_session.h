// The receiver: answers discovery on port 19999 and hands every frame that arrives on
// port 20000 to the views as "receiver-frame".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/app/app_context.h"
#include "core/app/command_table.h"
#include "core/frames/split_frame_assembler.h"
#include "core/sessions/session_thread.h"

namespace mirabeam {

// The receiver: its record (receiver_running, frame_source) behind one lock, and the
// receiver thread, whose presence is receiver_running.
class ReceiverSession {
public:
    CommandResult start(AppContext& ctx);
    // Null, also when the receiver is not running.
    CommandResult stop(AppContext& ctx);
    CommandResult status(AppContext& ctx) const;

    bool receiver_running() const;
    // The sender whose frames the receiver shows (dotted IPv4; see WatchedSender), empty
    // until one has sent enough frames in this session: a control request goes there.
    std::string frame_source() const;
    // The receiver thread's report of a new frame source.
    void set_frame_source(std::string sender);
    // The receiver thread's reports: a frame handed to the views; the split frames so far.
    void frame_received() { frames_received_.fetch_add(1, std::memory_order_relaxed); }
    void split_frames_counted(const AssemblyCounters& counters);

    // get_receiver_stats: {"frames_received", "frames_incomplete", "frames_rebuilt",
    // "datagrams_lost"} of the running or the latest receiver; the last three count split
    // frames only, since a lost one-datagram frame leaves no trace.
    Json stats() const;

private:
    mutable RecordLock lock_;
    SessionThread receiver_;  // under lock_; the receiver runs while its thread is here
    std::string frame_source_;
    AssemblyCounters counters_;  // under lock_
    std::atomic<std::uint64_t> frames_received_{0};
};

void add_receiver_commands(CommandTable& table);

}  // namespace mirabeam

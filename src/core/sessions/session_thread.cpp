/*
 * Ends a session's thread and counts joins made while the caller still held a record lock, since
 * the ending thread may need that lock.
 */
#include "core/sessions/session_thread.h"

#include <atomic>

namespace mirabeam {
namespace {
std::atomic<std::uint64_t> joins_under_lock{0};
}

void stop_and_join(std::jthread thread) {
    if (!thread.joinable()) return;
    if (RecordLock::held_by_this_thread() > 0) joins_under_lock.fetch_add(1, std::memory_order_relaxed);
    thread.request_stop();
    thread.join();
}

std::uint64_t joins_under_a_lock() { return joins_under_lock.load(std::memory_order_relaxed); }

}  // namespace mirabeam

// The thread of one session, with its stop signal.
//
// Stopping is two steps so that nobody waits for a thread while holding a lock: take()
// moves the thread out of its slot (under the owner's lock), stop_and_join() then asks it
// to stop and waits for it, with no lock held. A session body receives the stop token and
// ends after the pass in which it sees the stop requested.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "base/record_lock.h"
#include "base/result.h"

namespace mirabeam {

class SessionThread {
public:
    // Runs body(std::stop_token) on a new thread. The slot must be empty; fails with the
    // system's reason when no thread can be made.
    template <typename Body>
    Status start(Body&& body) {
        std::lock_guard<RecordLock> lock(mutex_);
        try {
            thread_ = std::jthread(std::forward<Body>(body));
        } catch (const std::system_error& e) {
            return fail(e.code().message());
        }
        return {};
    }

    // True from a start until the thread is taken out, even when its body already ended.
    bool started() const {
        std::lock_guard<RecordLock> lock(mutex_);
        return thread_.joinable();
    }

    // Takes the thread out, leaving the slot empty.
    std::jthread take() {
        std::lock_guard<RecordLock> lock(mutex_);
        return std::exchange(thread_, std::jthread());
    }

    // The first step of a stop: under the owner's lock, when its running mark is set,
    // clears it and takes the thread out; none when nothing was running. The lock is
    // released on return, so the caller then joins with stop_and_join holding none.
    std::optional<std::jthread> end(RecordLock& owner_lock, bool& running) {
        std::lock_guard<RecordLock> owner(owner_lock);
        if (!running) return std::nullopt;
        running = false;
        return take();
    }

private:
    mutable RecordLock mutex_;
    std::jthread thread_;
};

// Asks the thread to stop and waits for it to end. Must be called with no record lock
// held; a call that breaks this is counted (see joins_under_a_lock).
void stop_and_join(std::jthread thread);

// Calls of stop_and_join made while the calling thread held a record lock, since the
// process started. Zero in a correct program; the session tests check it.
std::uint64_t joins_under_a_lock();

}  // namespace mirabeam

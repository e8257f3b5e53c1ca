// The thread of one session, with its stop signal; also the session's running state: a
// session runs from a start until a stop takes its thread out of the slot, even when the
// thread's body ended early (a port that could not be bound), so there is no flag beside
// it to disagree with it.
//
// The slot has no lock of its own: the owning session's lock guards it, together with the
// rest of the session's state (the control channel's two ends, used only from the main
// thread, need none). Stopping is two steps so that nobody waits for a thread
// while holding that lock: take() moves the thread out under the lock, stop_and_join()
// then asks it to stop and waits for it, with no lock held. A session body receives the
// stop token and ends after the pass in which it sees the stop requested.
//
// The thread keeps time by the clock it is started with (platform/steady_clock.h).
#pragma once

#include <cstdint>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "base/record_lock.h"
#include "base/result.h"
#include "platform/steady_clock.h"

namespace mirabeam {

class SessionThread {
public:
    // Runs body(std::stop_token) on a new thread. The slot must be empty; fails with the
    // system's reason when no thread can be made, leaving the slot empty.
    template <typename Body>
    Status start(platform::SteadyClock& clock, Body&& body) {
        try {
            thread_ = platform::start_thread(clock, std::forward<Body>(body));
        } catch (const std::system_error& e) {
            return fail(e.code().message());
        }
        return {};
    }

    // True from a start until the thread is taken out, even when its body already ended.
    bool started() const { return thread_.joinable(); }

    // Takes the thread out, leaving the slot empty: the first step of a stop.
    std::jthread take() { return std::exchange(thread_, std::jthread()); }

private:
    std::jthread thread_;
};

// Asks the thread to stop and waits for it to end. Must be called with no record lock
// held; a call that breaks this is counted (see joins_under_a_lock).
void stop_and_join(std::jthread thread);

// Calls of stop_and_join made while the calling thread held a record lock, since the
// process started. Zero in a correct program; the session tests check it.
std::uint64_t joins_under_a_lock();

}  // namespace mirabeam

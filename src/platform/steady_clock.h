// Monotonic time for what the sessions pace, wait for and time out: a frame interval, a
// listening window, a rate limit, a connection's deadline. Behind an interface so that
// tests run the sessions on time of their own (fake/fake_steady_clock.h), which moves only
// when every thread that keeps time by it waits.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>
#include <utility>

namespace mirabeam::platform {

class SteadyClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~SteadyClock() = default;

    virtual time_point now() const = 0;

    // Sleeps until `until`. A stop does not cut a session's pause short.
    virtual void sleep_until(time_point until) = 0;
    void sleep_for(duration length) { sleep_until(now() + length); }

    // A session thread keeps time by this clock: its starter calls thread_starting() before
    // it makes the thread (thread_not_started() when that failed), the thread calls
    // thread_running() first and thread_ended() last. The system's clock needs none of it.
    virtual void thread_starting() {}
    virtual void thread_not_started() {}
    virtual void thread_running(const std::stop_token&) {}
    virtual void thread_ended() {}
};

// The system's monotonic clock.
SteadyClock& system_steady_clock();

// Runs body(std::stop_token) on a new thread that keeps time by clock (see the thread_*
// calls above). Throws std::system_error, as std::jthread does, when no thread can be made.
template <typename Body>
std::jthread start_thread(SteadyClock& clock, Body&& body) {
    clock.thread_starting();
    try {
        return std::jthread([&clock, body = std::forward<Body>(body)](std::stop_token stop) mutable {
            clock.thread_running(stop);
            body(stop);
            clock.thread_ended();
        });
    } catch (...) {
        clock.thread_not_started();
        throw;
    }
}

}  // namespace mirabeam::platform

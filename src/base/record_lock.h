// The lock of a shared record or of one of its fields. Besides locking, it counts per
// thread how many such locks the thread holds, so that the steps that must run under none
// of them (emitting an event, waiting for a session thread) can be checked.
#pragma once

#include <mutex>

namespace mirabeam {

class RecordLock {
public:
    void lock() {
        mutex_.lock();
        ++held_;
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        ++held_;
        return true;
    }
    void unlock() {
        --held_;
        mutex_.unlock();
    }

    // Record locks the calling thread holds right now.
    static int held_by_this_thread() { return held_; }

private:
    std::mutex mutex_;
    static inline thread_local int held_ = 0;
};

}  // namespace mirabeam

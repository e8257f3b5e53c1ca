// Time of a test's own, which moves only when nothing else can happen first.
//
// The threads that keep time by the clock take part in it: the session threads (through
// SteadyClock's thread_* calls) and the test's own thread (a Participation). While one of
// them is busy, time stands still. When every one of them waits — sleeps, waits on the fake
// network with nothing to read, or (the test) waits for a condition it has just found false
// — time jumps to the earliest deadline among the waits and the alarms (a delayed datagram
// on its way), and the waits due then end. So a 30 s time-out takes no longer than the work
// around it, and what a test sees does not depend on how fast the machine is.
//
// A wait whose thread has been asked to stop ends at once, as a time-out: its stopper is
// joining it and time stands still meanwhile, so the wait is over as far as the thread can
// tell (a pause ends as if its time had passed). Every wait also looks again once a
// millisecond of real time, for changes made without the clock's lock (a stop request, an
// atomic counter a condition reads).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/steady_clock.h"

namespace mirabeam::testing {

class FakeSteadyClock final : public platform::SteadyClock {
public:
    // A start far from the steady clock's epoch, so a default time_point lies long before.
    explicit FakeSteadyClock(time_point start = time_point(std::chrono::hours(24 * 1000))) : now_(start) {}
    FakeSteadyClock(const FakeSteadyClock&) = delete;
    FakeSteadyClock& operator=(const FakeSteadyClock&) = delete;

    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(time_point until) override {
        std::unique_lock lock(mutex_);
        wait_until(lock, until, [] { return false; });
    }

    void thread_starting() override {
        std::lock_guard lock(mutex_);
        ++starting_;
    }
    void thread_not_started() override {
        std::lock_guard lock(mutex_);
        --starting_;
        changed();
    }
    void thread_running(const std::stop_token& stop) override {
        std::lock_guard lock(mutex_);
        --starting_;
        participants_[std::this_thread::get_id()] = Participant{stop, nullptr};
        changed();
    }
    void thread_ended() override {
        std::lock_guard lock(mutex_);
        participants_.erase(std::this_thread::get_id());
        changed();
    }

    // The test's thread takes part in time while this lives: time stands still while the
    // test works between its waits.
    class Participation {
    public:
        explicit Participation(FakeSteadyClock& clock) : clock_(clock) {
            std::lock_guard lock(clock_.mutex_);
            clock_.participants_[std::this_thread::get_id()] = Participant{};
            clock_.changed();
        }
        ~Participation() {
            std::lock_guard lock(clock_.mutex_);
            clock_.participants_.erase(std::this_thread::get_id());
            clock_.changed();
        }
        Participation(const Participation&) = delete;
        Participation& operator=(const Participation&) = delete;

    private:
        FakeSteadyClock& clock_;
    };

    // Waits until condition() holds or timeout has passed on this clock; condition() is
    // called on this thread with no lock held, again after every change of the threads
    // that keep time, and always before time moves on. Also ends after real_limit of real
    // time, so that a thread stuck outside the clock fails a test instead of hanging it.
    bool wait_for_condition(const std::function<bool()>& condition, duration timeout,
                            std::chrono::milliseconds real_limit = std::chrono::seconds(60)) {
        const auto real_end = std::chrono::steady_clock::now() + real_limit;
        std::unique_lock lock(mutex_);
        Waiter self{now_ + timeout, {}, true, kChecking, participant_of_this_thread()};
        enter(self, false);
        bool met = false;
        for (;;) {
            const std::uint64_t seen = epoch_;
            self.checked = kChecking;
            lock.unlock();
            met = condition();
            lock.lock();
            if (met || now_ >= self.deadline || std::chrono::steady_clock::now() >= real_end) break;
            self.checked = seen;
            advance_if_idle();
            if (epoch_ == seen && now_ < self.deadline) cv_.wait_for(lock, kLook);
        }
        leave(self);
        return met;
    }

    // Moves time on by hand (tests of the fakes themselves): the alarms due run.
    void advance(duration step) {
        std::lock_guard lock(mutex_);
        now_ += step;
        run_due_alarms();
        changed();
    }

    // For fakes whose state this clock's lock guards (the fake network).
    std::mutex& mutex() const { return mutex_; }
    time_point now_locked() const { return now_; }
    // Called locked after a change that can make a wait's ready() true.
    void notify_locked() { cv_.notify_all(); }

    // Called locked: waits until ready() holds (checked under the lock, by any thread) or
    // deadline; true when it holds.
    template <typename Ready>
    bool wait_until(std::unique_lock<std::mutex>& lock, time_point deadline, Ready ready) {
        if (ready()) return true;
        if (now_ >= deadline) return false;
        Waiter self{deadline, std::function<bool()>(ready), false, 0, participant_of_this_thread()};
        enter(self, true);
        bool met = false;
        for (;;) {
            if ((met = ready())) break;
            if (now_ >= deadline || stopping(self)) break;
            advance_if_idle();
            if (now_ < deadline) cv_.wait_for(lock, kLook);
        }
        leave(self);
        return met;
    }

    // Called locked: runs fn (locked) once time reaches at, or at once when every thread
    // waits and it is due. owner tags it for cancel_alarms.
    void set_alarm_locked(time_point at, const void* owner, std::function<void()> fn) {
        alarms_.emplace(at, Alarm{owner, std::move(fn)});
    }
    void cancel_alarms(const void* owner) {
        std::lock_guard lock(mutex_);
        std::erase_if(alarms_, [owner](const auto& entry) { return entry.second.owner == owner; });
    }

private:
    static constexpr auto kLook = std::chrono::milliseconds(1);
    static constexpr std::uint64_t kChecking = std::numeric_limits<std::uint64_t>::max();

    struct Waiter;
    struct Participant {
        std::stop_token stop;
        const Waiter* waiting = nullptr;
    };
    struct Waiter {
        time_point deadline;
        std::function<bool()> ready;  // checked under the lock; empty for a condition wait
        bool condition = false;       // the owner checks its own condition
        std::uint64_t checked = 0;    // the epoch in which that condition was last false
        Participant* participant = nullptr;
    };
    struct Alarm {
        const void* owner;
        std::function<void()> fn;
    };

    Participant* participant_of_this_thread() {
        auto it = participants_.find(std::this_thread::get_id());
        return it == participants_.end() ? nullptr : &it->second;
    }
    static bool stopping(const Waiter& w) { return w.participant && w.participant->stop.stop_requested(); }

    // Something changed that the waits of conditions must look at before time moves.
    void changed() {
        ++epoch_;
        cv_.notify_all();
    }
    void enter(Waiter& w, bool counts_as_change) {
        waiters_.push_back(&w);
        if (w.participant) w.participant->waiting = &w;
        if (counts_as_change) changed();
    }
    void leave(Waiter& w) {
        std::erase(waiters_, &w);
        // The participant record is still there: only its own thread ends it, not while it waits.
        if (w.participant) w.participant->waiting = nullptr;
    }

    bool idle() const {
        if (starting_ > 0) return false;
        for (const auto& [id, p] : participants_)
            if (!p.waiting) return false;
        for (const Waiter* w : waiters_) {
            if (w->deadline <= now_ || stopping(*w)) return false;
            if (w->condition ? w->checked != epoch_ : w->ready()) return false;
        }
        return true;
    }

    bool run_due_alarms() {
        bool ran = false;
        while (!alarms_.empty() && alarms_.begin()->first <= now_) {
            Alarm alarm = std::move(alarms_.begin()->second);
            alarms_.erase(alarms_.begin());
            alarm.fn();
            ran = true;
        }
        return ran;
    }

    // When nobody can go on, the alarms due now run; else time moves to the earliest
    // deadline or alarm.
    void advance_if_idle() {
        if (!idle()) return;
        if (!run_due_alarms()) {
            time_point next = time_point::max();
            for (const Waiter* w : waiters_) next = std::min(next, w->deadline);
            if (!alarms_.empty()) next = std::min(next, alarms_.begin()->first);
            if (next == time_point::max()) return;  // everyone waits for good
            now_ = next;
            run_due_alarms();
        }
        changed();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    time_point now_;
    std::uint64_t epoch_ = 0;
    int starting_ = 0;
    std::map<std::thread::id, Participant> participants_;
    std::vector<Waiter*> waiters_;
    std::multimap<time_point, Alarm> alarms_;
};

}  // namespace mirabeam::testing

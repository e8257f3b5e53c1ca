// A stand-in for the shell's event loop: functions posted from any thread run on the
// thread that drives the loop, in the order they were posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/hotkeys.h"

namespace mirabeam::testing {

class MainLoop {
public:
    // The dispatcher a hotkey service is given; the loop must outlive the service.
    platform::PostToMain poster() {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        posted_.notify_all();
    }

    // Runs posted functions on this thread until condition holds; false when it does not
    // within the time-out.
    bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return condition();
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
        }
        return true;
    }

    // Waits, without running anything, until a function has been posted.
    bool wait_for_posted(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace mirabeam::testing

// A value with its own lock, taken only while the value is copied in or out.
#pragma once

#include <mutex>
#include <utility>

#include "base/record_lock.h"

namespace mirabeam {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard<RecordLock> lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard<RecordLock> lock(mutex_);
        value_ = std::move(value);
    }

    // Swaps the stored value out, leaving a default-constructed one behind.
    T take() {
        std::lock_guard<RecordLock> lock(mutex_);
        return std::exchange(value_, T{});
    }

    // Runs fn with the lock held; keep fn short and never emit or block inside it.
    template <typename Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard<RecordLock> lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

    template <typename Fn>
    decltype(auto) with(Fn&& fn) const {
        std::lock_guard<RecordLock> lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable RecordLock mutex_;
    T value_{};
};

}  // namespace mirabeam

// An injector that records what the core replays, on a pointer of its own.
#pragma once

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/input.h"

namespace mirabeam::testing {

struct Placement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Placement&) const = default;
};

using Injected = std::variant<Placement, platform::PointerRecord, platform::KeyRecord>;

class FakeInjector final : public platform::InputInjector {
public:
    // Where the pointer is; placements and relative motions move it. None: reads fail.
    std::optional<platform::PointerPosition> pointer = platform::PointerPosition{100, 100};
    // When set, every operation fails with this text.
    std::optional<std::string> unreachable;
    // Runs at the start of every operation.
    std::function<void()> on_call;

    int reads = 0;
    std::vector<Injected> injected;

    // A copy of what was injected, for tests whose injections come from another thread.
    std::vector<Injected> recorded() const {
        std::lock_guard lock(mutex_);
        return injected;
    }

    Result<platform::PointerPosition> pointer_position() override {
        std::lock_guard lock(mutex_);
        if (on_call) on_call();
        ++reads;
        if (unreachable) return fail(*unreachable);
        if (!pointer) return fail("pointer unavailable");
        return *pointer;
    }

    Status place_pointer(std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(mutex_);
        if (on_call) on_call();
        if (unreachable) return fail(*unreachable);
        injected.push_back(Placement{x, y});
        pointer = platform::PointerPosition{x, y};
        return {};
    }

    Status send_pointer(const platform::PointerRecord& record) override {
        std::lock_guard lock(mutex_);
        if (on_call) on_call();
        if (unreachable) return fail(*unreachable);
        injected.push_back(record);
        if ((record.flags & platform::pointer_flag::move) && pointer) {
            // Like a real desktop, the pointer stops at the edge of the coordinate range.
            auto moved = [](std::int32_t from, std::int32_t by) {
                std::int64_t to = std::int64_t{from} + by;
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(to, INT32_MIN, INT32_MAX));
            };
            pointer->x = moved(pointer->x, record.dx);
            pointer->y = moved(pointer->y, record.dy);
        }
        return {};
    }

    Status send_key(const platform::KeyRecord& record) override {
        std::lock_guard lock(mutex_);
        if (on_call) on_call();
        if (unreachable) return fail(*unreachable);
        injected.push_back(record);
        return {};
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace mirabeam::testing

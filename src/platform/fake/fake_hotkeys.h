// Global hotkeys without a desktop: registrations are recorded, and a test "presses" one
// by running its handler, as the main thread would.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkeys.h"

namespace mirabeam::testing {

class FakeHotkeys final : public platform::HotkeyService {
public:
    // Combinations the system refuses, as if another program held them.
    std::vector<Accelerator> taken;
    int unregister_calls = 0;

    Status register_hotkey(const Accelerator& accelerator, Handler on_press) override {
        for (const auto& t : taken)
            if (t == accelerator) return fail("the combination is held by another program");
        for (const auto& [held, handler] : registered_)
            if (held == accelerator) return fail("the combination is registered already");
        registered_.emplace_back(accelerator, std::move(on_press));
        return {};
    }

    Status unregister_all() override {
        ++unregister_calls;
        registered_.clear();
        return {};
    }

    std::vector<Accelerator> registered() const {
        std::vector<Accelerator> out;
        for (const auto& [accelerator, handler] : registered_) out.push_back(accelerator);
        return out;
    }

    // Runs the handler of the combination; false when none is registered.
    bool press(const Accelerator& accelerator) {
        for (auto& [held, handler] : registered_) {
            if (held == accelerator) {
                handler();
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::pair<Accelerator, Handler>> registered_;
};

}  // namespace mirabeam::testing

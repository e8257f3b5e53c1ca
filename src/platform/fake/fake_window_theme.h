// A window theme that records what it was asked; a test can make every request fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/window_theme.h"

namespace mirabeam::testing {

class FakeWindowTheme final : public platform::WindowTheme {
public:
    struct Applied {
        platform::NativeWindow window;
        bool dark;
        bool operator==(const Applied&) const = default;
    };

    // Every request, in order, refused ones included.
    std::vector<Applied> applied;
    // When set, every request fails with this text.
    std::optional<std::string> refuse;

    Status apply(platform::NativeWindow window, bool dark) override {
        applied.push_back({window, dark});
        if (refuse) return fail(*refuse);
        return {};
    }
};

}  // namespace mirabeam::testing

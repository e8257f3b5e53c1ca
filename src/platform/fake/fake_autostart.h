// A start-with-session entry kept in memory; a test can make every change fail.
#pragma once

#include <optional>
#include <string>

#include "platform/autostart.h"

namespace mirabeam::testing {

class FakeAutostart final : public platform::Autostart {
public:
    bool enabled = false;
    // When set, enable and disable fail with this text and change nothing.
    std::optional<std::string> refuse;

    Status enable() override { return change(true); }
    Status disable() override { return change(false); }
    Result<bool> is_enabled() override { return enabled; }

private:
    Status change(bool to) {
        if (refuse) return fail(*refuse);
        enabled = to;
        return {};
    }
};

}  // namespace mirabeam::testing

// System-wide hotkeys of this process.
#pragma once

#include <functional>
#include <string_view>

#include "core/result.h"

namespace mirabeam::platform {

class HotkeyService {
public:
    using Handler = std::function<void()>;

    virtual ~HotkeyService() = default;

    // Registers the accelerator text ("Ctrl+Shift+C"); on_press runs on the main thread
    // for every press, releases are not reported. Fails when the text does not parse or
    // the system refuses the combination.
    virtual Status register_hotkey(std::string_view accelerator, Handler on_press) = 0;

    // Removes every hotkey this service registered.
    virtual Status unregister_all() = 0;
};

}  // namespace mirabeam::platform

// System-wide hotkeys of this process.
#pragma once

#include <functional>
#include <memory>

#include "base/accelerator.h"
#include "base/result.h"

namespace mirabeam::platform {

class HotkeyService {
public:
    using Handler = std::function<void()>;

    virtual ~HotkeyService() = default;

    // Registers the key combination. on_press runs on the main thread, once for every
    // press; releases and the repeats of a held key are not reported. Fails when the
    // system refuses the combination: another program holds it, this service already
    // has it, or the keyboard has no such key.
    virtual Status register_hotkey(const Accelerator& accelerator, Handler on_press) = 0;

    // Removes every hotkey this service registered. A press that was reported before
    // and has not run yet is dropped.
    virtual Status unregister_all() = 0;
};

// Hands a function to the main thread's event loop, to run there later. Called from the
// service's own thread; must not wait for the main thread.
using PostToMain = std::function<void(std::function<void()>)>;

// The hotkeys of this system's desktop (X11 key grabs, Windows RegisterHotKey). Creating
// it never fails; a desktop that cannot be reached makes registrations fail.
std::unique_ptr<HotkeyService> make_hotkey_service(PostToMain post_to_main);

}  // namespace mirabeam::platform

// System-wide hotkeys of this process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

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

    // Why no hotkey can work on this desktop (a Wayland desktop without global shortcuts
    // in its portal, or no portal at all); empty where they can. While it is set, every
    // registration fails.
    virtual std::string unavailable_reason() const { return {}; }

    // True only at the first call: the reason above is told once, not at every save of
    // the settings.
    bool first_unavailable_notice() { return !noticed_unavailable_.exchange(true); }

private:
    std::atomic<bool> noticed_unavailable_{false};
};

// Hands a function to the main thread's event loop, to run there later. Called from the
// service's own thread or from the main thread itself; must not wait for the main thread.
using PostToMain = std::function<void(std::function<void()>)>;

// The hotkeys of this system's desktop (X11 key grabs, the global shortcuts of a Wayland
// desktop's portal, Windows RegisterHotKey). Creating it never fails; a desktop that
// cannot be reached makes registrations fail.
std::unique_ptr<HotkeyService> make_hotkey_service(PostToMain post_to_main);

}  // namespace mirabeam::platform

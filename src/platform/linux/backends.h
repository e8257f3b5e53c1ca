// The Linux backends of the desktop facilities. X11 and Wayland sessions need different
// ones; desktop_backends.cpp picks them at run time.
#pragma once

#include <memory>

#include "platform/capture.h"
#include "platform/hotkeys.h"
#include "platform/input.h"

namespace mirabeam::platform {

// A Wayland session: XDG_SESSION_TYPE says "wayland", or it names no graphical session
// ("tty", unset) while WAYLAND_DISPLAY is set. "x11" is X11 even inside a compositor.
bool wayland_session();

std::unique_ptr<ScreenCapturer> make_x11_capturer();
std::unique_ptr<InputInjector> make_x11_input_injector();
std::unique_ptr<HotkeyService> make_x11_hotkey_service(PostToMain post_to_main);

// Wayland: the screen cast of the desktop portal over PipeWire.
std::unique_ptr<ScreenCapturer> make_portal_capturer(const CapturerOptions& options);
// Wayland: the global shortcuts of the desktop portal.
std::unique_ptr<HotkeyService> make_portal_hotkey_service(PostToMain post_to_main);

// Wayland: the virtual pointer and keyboard of wlroots compositors; elsewhere (GNOME, KDE)
// the remote desktop of the desktop portal below.
std::unique_ptr<InputInjector> make_wayland_input_injector(const std::filesystem::path& state_dir);

// The desktop portal's remote desktop: input as the compositor's own devices, in evdev
// codes. The desktop may ask its user first; until it has answered, every call fails at
// once with why. One thread at a time.
class PortalInput {
public:
    virtual ~PortalInput() = default;
    // To `to` on the desktop, from `from`, where the caller believes the pointer is: by the
    // difference when the desktop does not tell where its screen lies.
    virtual Status move_to(PointerPosition from, PointerPosition to) = 0;
    virtual Status button(std::uint32_t evdev_button, bool down) = 0;
    // steps > 0: down or to the right, as Wayland's axes.
    virtual Status wheel(std::uint32_t wayland_axis, std::int32_t steps) = 0;
    virtual Status key(std::uint32_t evdev_code, bool down) = 0;
};
// The desktop's permission is kept in state_dir (empty: for the process only).
std::unique_ptr<PortalInput> make_portal_input(const std::filesystem::path& state_dir);

}  // namespace mirabeam::platform

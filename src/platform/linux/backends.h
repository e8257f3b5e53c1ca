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

// Wayland: the virtual pointer and keyboard of wlroots compositors.
std::unique_ptr<InputInjector> make_wayland_input_injector();

}  // namespace mirabeam::platform

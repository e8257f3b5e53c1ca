// The desktop facilities of a Linux session, chosen from its kind when they are made.
#include <cstdlib>
#include <string_view>

#include "platform/linux/backends.h"

namespace mirabeam::platform {

bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    if (type && std::string_view(type) == "x11") return false;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

std::unique_ptr<ScreenCapturer> make_screen_capturer(const CapturerOptions& options) {
    if (wayland_session()) return make_portal_capturer(options);
    return make_x11_capturer();
}

std::unique_ptr<InputInjector> make_input_injector(const std::filesystem::path& state_dir) {
    if (wayland_session()) return make_wayland_input_injector(state_dir);
    return make_x11_input_injector();
}

std::unique_ptr<HotkeyService> make_hotkey_service(PostToMain post_to_main) {
    if (wayland_session()) return make_portal_hotkey_service(std::move(post_to_main));
    return make_x11_hotkey_service(std::move(post_to_main));
}

}  // namespace mirabeam::platform

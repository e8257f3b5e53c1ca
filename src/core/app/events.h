// Every event the core sends to the views, with the kind of its payload. Emitters name
// events only through this list; the user interface's list (ui/src/events.ts) is checked
// against it by a test.
#pragma once

#include <array>
#include <string_view>

namespace mirabeam {

enum class Payload {
    None,    // null
    Text,    // a JSON string
    Object,  // a JSON object
    Frame,   // one JPEG (Shell::emit_bytes); a shell with windows paints it and tells its
             // pages {"width","height","bytes","replaced"} for each frame painted
};

struct EventSpec {
    std::string_view name;
    Payload payload;
    constexpr operator std::string_view() const { return name; }
};

namespace event {
// clang-format off
inline constexpr EventSpec cast_started     {"cast-started",     Payload::Text};    // the receivers' names, or the manual address
inline constexpr EventSpec cast_stopped     {"cast-stopped",     Payload::None};
inline constexpr EventSpec receiver_started {"receiver-started", Payload::None};
inline constexpr EventSpec receiver_stopped {"receiver-stopped", Payload::None};
inline constexpr EventSpec receiver_frame   {"receiver-frame",   Payload::Frame};   // one JPEG
inline constexpr EventSpec devices_updated  {"devices-updated",  Payload::None};
inline constexpr EventSpec control_request  {"control-request",  Payload::Text};    // the session id
inline constexpr EventSpec control_granted  {"control-granted",  Payload::Text};    // the session id
inline constexpr EventSpec control_denied   {"control-denied",   Payload::Text};    // the session id; null when a grant ends
inline constexpr EventSpec control_session  {"control-session",  Payload::Object};  // the remote session asking for or holding control; null when none
inline constexpr EventSpec remote_control   {"remote-control",   Payload::Object};  // this receiver's request: state, code, reason
inline constexpr EventSpec theme_changed    {"theme-changed",    Payload::Text};    // "dark" or "light"
inline constexpr EventSpec settings_saved   {"settings-saved",   Payload::Object};  // the configuration
inline constexpr EventSpec tray_action      {"tray-action",      Payload::Text};    // "start_cast", "open_settings", "about"
inline constexpr EventSpec hotkey_start     {"hotkey-start",     Payload::None};
inline constexpr EventSpec hotkey_stop      {"hotkey-stop",      Payload::None};
// clang-format on

inline constexpr std::array all{cast_started,    cast_stopped,    receiver_started, receiver_stopped, receiver_frame,
                                devices_updated, control_request, control_granted,  control_denied,   control_session,
                                remote_control,  theme_changed,   settings_saved,   tray_action,      hotkey_start,
                                hotkey_stop};
}  // namespace event

}  // namespace mirabeam

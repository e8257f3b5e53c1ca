// What the core needs from whoever hosts it: the desktop shell, the headless driver or
// a recording fake in tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace mirabeam {

enum class WindowOp { Show, Hide, Focus, Fullscreen, Close };

std::string_view to_string(WindowOp op);

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kReceiverWindow = "receiver";
inline constexpr std::string_view kTrayIconId = "main";

// One entry of the tray menu; an empty id is a separator.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool operator==(const TrayMenuItem&) const = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Replaces the whole menu.
    virtual Status set_menu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    virtual void set_visible(bool visible) = 0;
};

// Writes bytes as a compact JSON array of decimal numbers into `out` (reusing its storage).
void bytes_json_array(std::span<const std::uint8_t> bytes, std::string& out);

class Shell {
public:
    virtual ~Shell() = default;

    // Delivers an event to every window. The payload is compact JSON text, written once
    // by the emitter (frames are large). Safe from any thread; never waits for a view.
    virtual void emit_json(std::string_view event, std::string_view payload_json) = 0;

    // Delivers an event whose payload is a byte string (a frame). Its JSON form is an
    // array of the numbers 0 to 255, which this default writes; a host that can carry
    // bytes to its views more compactly overrides it, keeping the event's order.
    virtual void emit_bytes(std::string_view event, std::span<const std::uint8_t> bytes);

    // Show, hide, focus, full-screen or close the window with this label.
    virtual void window(std::string_view label, WindowOp op) = 0;

    // Native theme of every window. Hosts without windows ignore it.
    virtual void set_native_theme(bool dark) { (void)dark; }

    // Creates the tray icon; hosts without a tray succeed without one.
    virtual Status create_tray_icon(std::string_view id, const std::string& tooltip) {
        (void)id;
        (void)tooltip;
        return {};
    }
    virtual TrayIcon* tray_icon(std::string_view id) {
        (void)id;
        return nullptr;
    }

    // Ends the process with this status once control returns to the event loop.
    virtual void exit(int status) = 0;

    // Convenience: serialises payload compactly, then emits it.
    void emit(std::string_view event, const Json& payload = nullptr) { emit_json(event, to_compact(payload)); }
};

}  // namespace mirabeam

// Pointer and key actions replayed through the injector; called with no lock held.
#include "core/control/input_replay.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/log/log.h"
#include "platform/input.h"

namespace mirabeam {
namespace {

namespace pointer_flag = platform::pointer_flag;
namespace key_flag = platform::key_flag;

// The desktop pixel that holds a mapped point: the pixel whose square contains it.
std::int32_t pixel_of(double value) { return clamp_coordinate(std::floor(value)); }

// nearest() of a difference: the nearest integer, halves away from zero.
std::int32_t nearest_coordinate(double value) { return clamp_coordinate(std::round(value)); }

// A failure is logged when it differs from the one before: a desktop that cannot take
// input yet (its dialog asking the user is open) fails every pointer move alike, dozens a
// second. A success lets the next failure be logged again.
void report(const Status& status) {
    static std::mutex mutex;
    static std::string last_failure;
    std::lock_guard lock(mutex);
    if (status) {
        last_failure.clear();
        return;
    }
    if (status.error() == last_failure) return;
    last_failure = status.error();
    log::warn(log::target::input, "Input injection failed: {}", status.error());
}

// May return null, already reported, so callers only have to stop.
platform::InputInjector* injector_or_report(AppContext& ctx) {
    if (!ctx.injector) report(fail("no input injector in this process"));
    return ctx.injector;
}

// Sends the difference between the target and the pointer's present position. With the pointer at
// (100, 100), a move to (250.5, 99.6) gives 150.5 and -0.4, which round to a motion of (151, 0).
void move_pointer(AppContext& ctx, const MouseMove& move) {
    platform::InputInjector* injector = injector_or_report(ctx);
    if (!injector) return;
    auto current = injector->pointer_position();
    if (!current) {
        report(fail(current.error()));
        return;
    }
    // A NaN coordinate makes the difference NaN, which becomes 0, so that axis stays where it is.
    std::int32_t dx = nearest_coordinate(move.x - current->x);
    std::int32_t dy = nearest_coordinate(move.y - current->y);
    if (dx == 0 && dy == 0) return;
    report(injector->send_pointer({dx, dy, pointer_flag::move}));
}

// Places the pointer first and gives up if that fails, because the button would otherwise change
// at whatever spot the pointer happens to be.
void press_button_at(AppContext& ctx, std::int32_t x, std::int32_t y, std::uint8_t button, bool down) {
    platform::InputInjector* injector = injector_or_report(ctx);
    if (!injector) return;
    Status placed = injector->place_pointer(x, y);
    if (!placed) {
        report(placed);
        return;
    }
    std::uint32_t flags = 0;
    // The pointer has already been placed by now, so a button other than 0 or 1 still moves it.
    if (button == 0) flags = down ? pointer_flag::left_down : pointer_flag::left_up;
    else if (button == 1) flags = down ? pointer_flag::right_down : pointer_flag::right_up;
    else return;  // a valid message that presses nothing
    report(injector->send_pointer({0, 0, flags}));
}

// Absolute placement, then the button change at that place.
void press_button(AppContext& ctx, double x, double y, std::uint8_t button, bool down) {
    // Truncates toward zero, whereas remote points are floored: -0.5 becomes 0 here but -1 in
    // pixel_of.
    press_button_at(ctx, clamp_coordinate(x), clamp_coordinate(y), button, down);
}

void send_key(AppContext& ctx, std::uint16_t key_code, std::uint16_t scan_code, bool down) {
    platform::InputInjector* injector = injector_or_report(ctx);
    if (!injector) return;
    // The scan_code flag goes out with presses and releases alike; a release adds key_up to it, as
    // | binds tighter than the conditional.
    report(injector->send_key({key_code, scan_code, down ? key_flag::scan_code : key_flag::scan_code | key_flag::key_up}));
}

}  // namespace

Result<ControlMessage> ArgDecoder<ControlMessage>::decode(const Json& value) { return parse_control_message(value); }

std::int32_t clamp_coordinate(double value) {
    constexpr double low = static_cast<double>(std::numeric_limits<std::int32_t>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // NaN compares false with both bounds, so it needs its own test. Casting NaN or an
    // out-of-range double to an integer is undefined, which is why all three checks precede the
    // cast.
    if (std::isnan(value)) return 0;
    if (value < low) return std::numeric_limits<std::int32_t>::min();
    if (value > high) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);  // truncates toward zero
}

// The branch is picked at compile time for each alternative. There is no final else, so a newly
// added message type would compile and be dropped silently until it gets a branch here.
void replay_local_action(AppContext& ctx, const ControlMessage& message) {
    std::visit(
        [&](const auto& action) {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, MouseMove>) move_pointer(ctx, action);
            else if constexpr (std::is_same_v<T, MouseDown>) press_button(ctx, action.x, action.y, action.button, true);
            else if constexpr (std::is_same_v<T, MouseUp>) press_button(ctx, action.x, action.y, action.button, false);
            else if constexpr (std::is_same_v<T, KeyPress>) send_key(ctx, action.key_code, action.scan_code, true);
            else if constexpr (std::is_same_v<T, KeyRelease>) send_key(ctx, action.key_code, action.scan_code, false);
        },
        message);
}

void replay_remote_action(AppContext& ctx, const RemoteAction& action, DesktopPoint at) {
    // Floor keeps points left of or above the desktop's origin in their own pixel: (-0.5, 10.7)
    // gives (-1, 10), where truncation would give (0, 10). Key actions leave both values unused.
    std::int32_t x = pixel_of(at.x), y = pixel_of(at.y);
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, MouseMove>) {
                if (platform::InputInjector* injector = injector_or_report(ctx)) report(injector->place_pointer(x, y));
            } else if constexpr (std::is_same_v<T, MouseDown>) {
                press_button_at(ctx, x, y, a.button, true);
            } else if constexpr (std::is_same_v<T, MouseUp>) {
                press_button_at(ctx, x, y, a.button, false);
            } else if constexpr (std::is_same_v<T, MouseWheel>) {
                // The wheel turns at the given point, so a failed placement drops both deltas.
                // Each axis is a separate event, vertical first, and a zero delta sends none.
                platform::InputInjector* injector = injector_or_report(ctx);
                if (!injector) return;
                if (Status placed = injector->place_pointer(x, y); !placed) return report(placed);
                if (a.delta_y != 0) report(injector->send_pointer({0, 0, pointer_flag::wheel, a.delta_y}));
                if (a.delta_x != 0) report(injector->send_pointer({0, 0, pointer_flag::hwheel, a.delta_x}));
            } else if constexpr (std::is_same_v<T, KeyPress>) {
                send_key(ctx, a.key_code, a.scan_code, true);
            } else if constexpr (std::is_same_v<T, KeyRelease>) {
                send_key(ctx, a.key_code, a.scan_code, false);
            }
        },
        action);
}

// Does not go through press_button_at: that would move the pointer, and a failed placement would
// skip the release and leave the button down.
void release_remote_press(AppContext& ctx, const RemoteAction& press) {
    if (const auto* key = std::get_if<KeyPress>(&press)) {
        send_key(ctx, key->key_code, key->scan_code, false);
    } else if (const auto* down = std::get_if<MouseDown>(&press)) {
        platform::InputInjector* injector = injector_or_report(ctx);
        if (!injector) return;
        // Other buttons were never pressed by the replay, so there is nothing to let go.
        if (down->button == 0) report(injector->send_pointer({0, 0, pointer_flag::left_up}));
        else if (down->button == 1) report(injector->send_pointer({0, 0, pointer_flag::right_up}));
    }
}

}  // namespace mirabeam

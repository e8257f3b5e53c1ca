// Input injection on the local desktop: the pointer position, absolute placement, and
// pointer and key records replayed as if they came from the devices.
//
// The records carry the fields and flag values of the Windows SendInput records
// (MOUSEINPUT, KEYBDINPUT); the core fills them, each backend replays them with the
// means of its system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.h"

namespace mirabeam::platform {

// Desktop pixels, origin at the top left corner of the primary display.
struct PointerPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PointerPosition&) const = default;
};

namespace pointer_flag {
inline constexpr std::uint32_t move = 0x0001;  // relative motion by (dx, dy)
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t wheel = 0x0800;   // vertical wheel by data, > 0 away from the user
inline constexpr std::uint32_t hwheel = 0x1000;  // horizontal wheel by data, > 0 to the right
}  // namespace pointer_flag

namespace key_flag {
inline constexpr std::uint32_t extended = 0x0001;  // the scan code is preceded by 0xE0
inline constexpr std::uint32_t key_up = 0x0002;
inline constexpr std::uint32_t scan_code = 0x0008;  // the key is chosen by scan_code
}  // namespace key_flag

// A pointer action: a relative motion and/or button changes at the current position, or
// a wheel turn of data 120ths of a notch.
struct PointerRecord {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t flags = 0;
    std::int32_t data = 0;
    bool operator==(const PointerRecord&) const = default;
};

// A key action. key_code is a Windows virtual-key code; with key_flag::scan_code the
// scan code alone decides the key. Scan codes are PC set-1 make codes; extended keys
// carry their 0xE0 prefix in the high byte (0xE048 is the Up arrow).
struct KeyRecord {
    std::uint16_t key_code = 0;
    std::uint16_t scan_code = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

// The operations may be called from any thread; each backend serialises them.
class InputInjector {
public:
    virtual ~InputInjector() = default;

    // Where the pointer is now. Fails when it cannot be read.
    virtual Result<PointerPosition> pointer_position() = 0;

    // Puts the pointer at absolute desktop coordinates; the system confines values
    // outside the desktop to it.
    virtual Status place_pointer(std::int32_t x, std::int32_t y) = 0;

    // Replays one record. A failure means it could not be replayed: the injection
    // facility cannot be reached (no display, no injection extension) or the system has
    // no key for the scan code. A record that the system drops silently is not detected.
    virtual Status send_pointer(const PointerRecord& record) = 0;
    virtual Status send_key(const KeyRecord& record) = 0;
};

// The injector of this system's desktop (SendInput on Windows; on Linux XTEST on X11, on
// Wayland the compositor's virtual devices or the desktop portal's remote desktop). Creating
// it never fails; a desktop that cannot be reached shows up as failures of its operations.
// state_dir is where it may keep the desktop's permission to be controlled, so that the
// user is asked once (empty: nowhere).
std::unique_ptr<InputInjector> make_input_injector(const std::filesystem::path& state_dir = {});

}  // namespace mirabeam::platform

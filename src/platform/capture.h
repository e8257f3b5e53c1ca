// Screen capture: the monitor list, one monitor's geometry, one picture of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace mirabeam::platform {

// Four bytes per pixel; the fourth byte is never looked at.
enum class PixelFormat { BGRX, RGBX };

// A captured picture. The pixels belong to the capturer and stay valid until its next
// capture (buffers are reused from pass to pass).
struct FrameView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
    PixelFormat format = PixelFormat::BGRX;
};

struct MonitorGeometry {
    std::int32_t x = 0;  // desktop coordinates; may be negative
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MonitorGeometry&) const = default;
};

// An entry of the platform's own monitor enumeration.
using MonitorHandle = std::uintptr_t;

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;

    // The monitors in the platform's enumeration order, read afresh. A failed
    // enumeration is an empty list.
    virtual std::vector<MonitorHandle> enumerate_monitors() = 0;

    // Position and size of one monitor in its current display mode.
    virtual Result<MonitorGeometry> monitor_geometry(MonitorHandle monitor) = 0;

    // One picture of the desktop rectangle of a monitor.
    virtual Result<FrameView> capture(const MonitorGeometry& area) = 0;

    // Where the system reports what changes on the screen (X11's DAMAGE): whether nothing
    // in area has changed since this capturer's last picture of that very area. False
    // wherever it cannot tell.
    virtual bool unchanged_since_last_capture(const MonitorGeometry& area) {
        (void)area;
        return false;
    }

    // Waits, in real time, until a change touches the area of the last picture or until
    // `until` has passed. NotReported at once where the system reports no changes.
    enum class ChangeWait { Changed, TimedOut, NotReported };
    virtual ChangeWait wait_for_change(std::chrono::steady_clock::time_point until) {
        (void)until;
        return ChangeWait::NotReported;
    }

    // What stands behind the latest failed operation, for words a user understands. Every
    // kind but Other lasts: the same failure comes back unchanged until the state it names
    // changes, so it needs saying once.
    enum class Trouble {
        Other,         // a failure of the moment, told by its text alone
        Refused,       // the user (or the desktop on their behalf) declined to share the screen
        SessionEnded,  // the desktop ended the sharing, or its screen-cast service went away
        NoService,     // this desktop offers no way to capture the screen
        NoPicture,     // sharing runs, but the desktop has not sent a first picture yet
    };
    virtual Trouble trouble() const { return Trouble::Other; }
};

struct CapturerOptions {
    // Where a capturer may keep what spares the user a question at the next cast (the
    // desktop's permission to share the screen); empty keeps nothing.
    std::filesystem::path state_dir;
    // False for a capturer that only lists the monitors: it never asks the user anything.
    bool may_ask_user = true;
};

// The capturer of this system's desktop (GDI on Windows; on Linux the desktop portal's
// screen cast in a Wayland session, X11 otherwise). Creating it never fails; a desktop
// that cannot be reached shows up as errors of its operations.
std::unique_ptr<ScreenCapturer> make_screen_capturer(const CapturerOptions& options = {});

}  // namespace mirabeam::platform

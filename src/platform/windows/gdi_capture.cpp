// Screen capture on Windows with GDI: the monitor list from EnumDisplayMonitors, the
// geometry from the monitor's current display mode, one BitBlt of the desktop.
#include <windows.h>

#include <vector>

#include "platform/capture.h"
#include "platform/files.h"

namespace mirabeam::platform {
namespace {

// The list parameter carries the caller's vector through the system call. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    reinterpret_cast<std::vector<MonitorHandle>*>(list)->push_back(reinterpret_cast<MonitorHandle>(monitor));
    return TRUE;
}

// GDI calls do not always set the last error: then the step alone is named, never a
// "success" text beside a failure.
Failure failed(const char* step) {
    // Read first, before building the message can change it.
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS) return fail(std::string(step) + " failed");
    return fail(std::string(step) + " failed: " + os_error_text(static_cast<int>(code)));
}

// Monitors are listed, a handle is turned into a geometry, and that geometry selects the part of
// the desktop to copy. The object keeps one pixel buffer between captures, so captures on the same
// object must not overlap.
class GdiCapturer final : public ScreenCapturer {
public:
    std::vector<MonitorHandle> enumerate_monitors() override {
        std::vector<MonitorHandle> monitors;
        // A failed enumeration gives an empty list, even if some monitors were already collected.
        if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors))) return {};
        return monitors;
    }

    Result<MonitorGeometry> monitor_geometry(MonitorHandle monitor) override {
        MONITORINFOEXW info{};
        // The size tells the system that this is the extended structure, the one with the device
        // name needed below.
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return failed("GetMonitorInfoW");
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        if (!EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) return failed("EnumDisplaySettingsW");
        // Position and size come from the display mode, in desktop coordinates. A monitor to the
        // left of the primary one has a negative x, for example -1920.
        return MonitorGeometry{mode.dmPosition.x, mode.dmPosition.y, mode.dmPelsWidth, mode.dmPelsHeight};
    }

    Result<FrameView> capture(const MonitorGeometry& area) override {
        if (area.width == 0 || area.height == 0) return fail("monitor has no area");
        int width = static_cast<int>(area.width);
        int height = static_cast<int>(area.height);

        HWND desktop = GetDesktopWindow();
        HDC screen = GetWindowDC(desktop);
        if (!screen) return failed("GetWindowDC");
        HDC memory = CreateCompatibleDC(screen);
        if (!memory) {
            // The failure is built before the clean-up, as the release calls may change the last
            // error.
            Failure f = failed("CreateCompatibleDC");
            ReleaseDC(desktop, screen);
            return f;
        }
        // Made from the screen's context, not from memory: a new memory context holds a monochrome
        // bitmap, and a bitmap compatible with it would be monochrome too.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        if (!bitmap) {
            Failure f = failed("CreateCompatibleBitmap");
            DeleteDC(memory);
            ReleaseDC(desktop, screen);
            return f;
        }
        HGDIOBJ previous = SelectObject(memory, bitmap);

        // This text stands when GetDIBits delivers fewer rows than asked for.
        Result<FrameView> result = fail("Get RGBA data failed");
        if (!BitBlt(memory, 0, 0, width, height, screen, area.x, area.y, SRCCOPY)) {
            result = failed("BitBlt");
        } else {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi.bmiHeader.biWidth = width;
            bmi.bmiHeader.biHeight = -height;  // top-down rows
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            bmi.bmiHeader.biCompression = BI_RGB;
            // Four bytes a pixel, so rows need no padding: 1920 x 1080 takes 8,294,400 bytes. The
            // next capture writes into this same buffer.
            pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
            SelectObject(memory, previous);  // GetDIBits wants the bitmap out of any context
            // The return value is the number of rows copied, so just a full frame counts as
            // success.
            if (GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels_.data(), &bmi, DIB_RGB_COLORS) == height) {
                // The rows are blue, green, red, unused: handed on as they are.
                result = FrameView{pixels_.data(), area.width, area.height, static_cast<size_t>(width) * 4,
                                   PixelFormat::BGRX};
            }
            // The old bitmap was already put back above; null keeps the clean-up from doing it
            // again.
            previous = nullptr;
        }

        // After a failed BitBlt the bitmap is still selected, and it must leave the context before
        // it can be deleted.
        if (previous) SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(desktop, screen);
        return result;
    }

private:
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::unique_ptr<ScreenCapturer> make_screen_capturer(const CapturerOptions&) { return std::make_unique<GdiCapturer>(); }

}  // namespace mirabeam::platform

// The native theme of a window on Windows: the Desktop Window Manager's immersive dark
// mode, which draws the title bar and frame dark (Windows 10 1809 and later).
#include <windows.h>

#include <dwmapi.h>

#include <cstdio>
#include <string>

#include "platform/window_theme.h"

namespace mirabeam::platform {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 before 20H1 knew the same switch as 19.
// Older SDK headers (mingw-w64's among them) name neither.
constexpr DWORD kImmersiveDarkMode = 20;
constexpr DWORD kImmersiveDarkModeBefore20H1 = 19;

std::string hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

class DwmWindowTheme final : public WindowTheme {
public:
    Status apply(NativeWindow window, bool dark) override {
        HWND hwnd = reinterpret_cast<HWND>(window);
        // The DWM takes any handle without a word; a window that is gone must not pass.
        if (!hwnd || !IsWindow(hwnd)) return fail("no window " + hex(window));
        BOOL value = dark ? TRUE : FALSE;
        HRESULT result = DwmSetWindowAttribute(hwnd, kImmersiveDarkMode, &value, sizeof value);
        if (FAILED(result)) {
            HRESULT older = DwmSetWindowAttribute(hwnd, kImmersiveDarkModeBefore20H1, &value, sizeof value);
            if (FAILED(older))
                return fail("the system cannot switch the title bar to the " + std::string(dark ? "dark" : "light") +
                            " theme: DwmSetWindowAttribute returned " + hex(static_cast<unsigned long>(result)));
        }
        // A shown window keeps its old frame until the frame is drawn again.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
        return {};
    }
};

}  // namespace

std::unique_ptr<WindowTheme> make_window_theme() { return std::make_unique<DwmWindowTheme>(); }

}  // namespace mirabeam::platform

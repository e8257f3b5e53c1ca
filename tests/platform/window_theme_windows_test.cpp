// The Windows window theme on real top-level windows. A system without the dark title bar
// (Windows 10 before 1809) refuses it, with the reason; what a system takes must be what a
// reader of the window's attribute then sees, where the system lets it be read. Wine's DWM
// takes the switch for any handle, null included, and cannot read it back: the service
// itself must refuse what is no window.
#include <windows.h>

#include <dwmapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/window_theme.h"

namespace mirabeam {
namespace {

constexpr DWORD kImmersiveDarkMode = 20;

// A top-level window with a frame and a title bar, destroyed with the object.
class TopLevelWindow {
public:
    explicit TopLevelWindow(bool shown = true) {
        static const ATOM window_class = [] {
            WNDCLASSEXW description{};
            description.cbSize = sizeof description;
            description.lpfnWndProc = DefWindowProcW;
            description.hInstance = GetModuleHandleW(nullptr);
            description.lpszClassName = L"MirabeamThemeTest";
            return RegisterClassExW(&description);
        }();
        hwnd_ = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(window_class)), L"光影匣 theme",
                                WS_OVERLAPPEDWINDOW, 40, 40, 320, 200, nullptr, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
        if (hwnd_ && shown) ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    }
    ~TopLevelWindow() { destroy(); }
    TopLevelWindow(const TopLevelWindow&) = delete;
    TopLevelWindow& operator=(const TopLevelWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    platform::NativeWindow id() const { return reinterpret_cast<platform::NativeWindow>(hwnd_); }
    void destroy() {
        if (hwnd_) DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }

private:
    HWND hwnd_ = nullptr;
};

TEST(WindowThemeWindows, AppliesBothThemesOrRefusesWithTheSystemsAnswer) {
    TopLevelWindow window;
    ASSERT_NE(window.hwnd(), nullptr) << "CreateWindowExW: " << GetLastError();
    auto theme = platform::make_window_theme();

    std::optional<bool> supported;
    for (bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Status applied = theme->apply(window.id(), dark);
        // The system has the setting or not; it does not depend on the way it is switched.
        if (!supported) supported = applied.ok();
        EXPECT_EQ(applied.ok(), *supported) << applied.error();
        if (applied) {
            BOOL value = !dark;
            if (SUCCEEDED(DwmGetWindowAttribute(window.hwnd(), kImmersiveDarkMode, &value, sizeof value))) {
                EXPECT_EQ(value != FALSE, dark);
            }
        } else {
            EXPECT_NE(applied.error().find("DwmSetWindowAttribute returned 0x"), std::string::npos) << applied.error();
        }
        EXPECT_TRUE(IsWindow(window.hwnd()));
    }
    std::printf("the dark title bar: %s\n", *supported ? "taken" : "refused by this system");
}

TEST(WindowThemeWindows, RefusesWhatIsNoWindow) {
    TopLevelWindow gone(false);
    ASSERT_NE(gone.hwnd(), nullptr);
    const platform::NativeWindow gone_id = gone.id();
    gone.destroy();
    auto theme = platform::make_window_theme();

    for (platform::NativeWindow id : {platform::NativeWindow{0}, gone_id}) {
        for (bool dark : {true, false}) {
            Status applied = theme->apply(id, dark);
            ASSERT_FALSE(applied) << id;
            EXPECT_EQ(applied.error().rfind("no window 0x", 0), 0u) << applied.error();
        }
    }
    // The refusals leave the service usable for a window that is there.
    TopLevelWindow window;
    ASSERT_NE(window.hwnd(), nullptr);
    Status first = theme->apply(window.id(), true);
    Status again = platform::make_window_theme()->apply(window.id(), true);
    EXPECT_EQ(first.ok(), again.ok()) << first.error() << " / " << again.error();
}

}  // namespace
}  // namespace mirabeam

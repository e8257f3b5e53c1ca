// The Windows backends on Wine's desktop (an X screen beneath): GDI capture of a picture
// drawn there, SendInput read back by the system, the per-user Run entry, global hotkeys
// and UDP sockets.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/accelerator.h"
#include "platform/autostart.h"
#include "platform/capture.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/network.h"

namespace mirabeam::platform {
namespace {

using namespace std::chrono_literals;

// Lets the window system deliver what is waiting for this thread's windows.
void pump_messages(std::chrono::milliseconds for_at_least = 0ms) {
    // The body runs before the deadline is tested, so the default of 0 ms still empties the queue
    // once and returns without sleeping. With a longer time the queue is polled about every 10 ms,
    // which also catches messages that arrive later.
    auto until = std::chrono::steady_clock::now() + for_at_least;
    do {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (for_at_least > 0ms) Sleep(10);
    } while (std::chrono::steady_clock::now() < until);
}

// Four colour bands across the screen, each with its own colour per row half: a picture
// whose every region tells where it came from.
constexpr std::array<COLORREF, 8> kBands = {RGB(200, 30, 40),  RGB(20, 180, 60),  RGB(30, 40, 210), RGB(240, 220, 20),
                                             RGB(10, 10, 10),   RGB(250, 250, 250), RGB(120, 0, 160), RGB(0, 140, 150)};

// Expects 0 <= x < width and 0 <= y < height; x equal to width would give column 4, past the row's
// end. On a 1024 by 768 screen, (300, 500) gives column 1200 / 1024 = 1 and row 1000 / 768 = 1, so
// index 5, the near-white band.
COLORREF band_at(int x, int y, int width, int height) {
    int column = x * 4 / width;
    int row = y * 2 / height;
    return kBands[static_cast<size_t>(row * 4 + column)];
}

// Paints the bands in the layout band_at() computes, and records left clicks in the vector whose
// address the window carries as user data.
LRESULT CALLBACK pattern_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint marks the area as painted; without it the system would keep sending WM_PAINT
        // and the pump's inner loop would not run dry.
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < 4; ++column) {
                // Multiplying before dividing makes each band end exactly where the next begins,
                // and the last one end at the window's edge, whatever the remainder.
                RECT band{area.right * column / 4, area.bottom * row / 2, area.right * (column + 1) / 4,
                          area.bottom * (row + 1) / 2};
                HBRUSH brush = CreateSolidBrush(kBands[static_cast<size_t>(row * 4 + column)]);
                FillRect(dc, &band, brush);
                // FillRect does not take over the brush, so without this every repaint would leak
                // eight of them.
                DeleteObject(brush);
            }
        }
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_LBUTTONDOWN) {
        auto* clicks = reinterpret_cast<std::vector<POINT>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The pointer is null until the constructor has set it. The casts to short keep the sign,
        // as client coordinates can be negative. They equal screen coordinates here because the
        // window has no border and starts at 0,0.
        if (clicks) clicks->push_back({static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A borderless window over the whole primary screen showing the band picture.
class PatternWindow {
public:
    PatternWindow() {
        WNDCLASSW cls{};
        cls.lpfnWndProc = pattern_window_proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"MirabeamTestPattern";
        // Several tests build this window in one process. A repeated registration fails because
        // the class exists already, and the existing class then serves, so the result is not
        // checked.
        RegisterClassW(&cls);
        width_ = GetSystemMetrics(SM_CXSCREEN);
        height_ = GetSystemMetrics(SM_CYSCREEN);
        window_ = CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"pattern", WS_POPUP | WS_VISIBLE, 0, 0, width_,
                                  height_, nullptr, nullptr, cls.hInstance, nullptr);
        // The window keeps the address of clicks_, so this object has to stay where it is for as
        // long as the window exists.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&clicks_));
        // UpdateWindow has the bands painted at once instead of when the queue is next empty; the
        // pumping after it gives the desktop time to show them before a test captures or clicks.
        UpdateWindow(window_);
        pump_messages(300ms);
    }
    ~PatternWindow() { DestroyWindow(window_); }
    bool shown() const { return window_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    HWND handle() const { return window_; }
    // Grows only while this thread dispatches messages, so call pump_messages() before reading it.
    const std::vector<POINT>& clicks() const { return clicks_; }

private:
    HWND window_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<POINT> clicks_;
};

TEST(GdiCapture, ReadsThePictureOnTheFirstMonitorPixelForPixel) {
    PatternWindow pattern;
    ASSERT_TRUE(pattern.shown());
    auto capturer = make_screen_capturer();
    std::vector<MonitorHandle> monitors = capturer->enumerate_monitors();
    ASSERT_FALSE(monitors.empty());
    auto geometry = capturer->monitor_geometry(monitors[0]);
    ASSERT_TRUE(geometry) << geometry.error();
    EXPECT_EQ(*geometry, (MonitorGeometry{0, 0, static_cast<std::uint32_t>(pattern.width()),
                                          static_cast<std::uint32_t>(pattern.height())}));

    auto frame = capturer->capture(*geometry);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_EQ(frame->width, geometry->width);
    ASSERT_EQ(frame->height, geometry->height);
    ASSERT_EQ(frame->format, PixelFormat::BGRX);
    int wrong = 0;
    // Samples one pixel in 35, on a grid spread over all eight bands.
    for (std::uint32_t y = 2; y < frame->height; y += 7) {
        for (std::uint32_t x = 3; x < frame->width; x += 5) {
            // Rows are stride bytes apart, which may be more than width * 4. In BGRX blue comes
            // first, so red is at index 2.
            const std::uint8_t* pixel = frame->pixels + y * frame->stride + x * 4;
            COLORREF want = band_at(static_cast<int>(x), static_cast<int>(y), pattern.width(), pattern.height());
            if (pixel[2] != GetRValue(want) || pixel[1] != GetGValue(want) || pixel[0] != GetBValue(want)) {
                // Only the first three mismatches are printed, so a wholly wrong picture does not
                // flood the log; the count still covers them all.
                if (++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(pixel[2]) << "," << int(pixel[1]) << ","
                                  << int(pixel[0]);
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // A rectangle off the desktop's origin starts where it says.
    MonitorGeometry lower_right{pattern.width() / 2, pattern.height() / 2, 16, 8};
    auto part = capturer->capture(lower_right);
    ASSERT_TRUE(part) << part.error();
    // The rectangle starts at the middle of the screen: column 2, row 1, so band 1 * 4 + 2 = 6,
    // which is RGB(120, 0, 160). Its red is byte 2 and its blue byte 0.
    EXPECT_EQ(part->pixels[2], GetRValue(kBands[6]));
    EXPECT_EQ(part->pixels[0], GetBValue(kBands[6]));
}

TEST(SendInput, MovesThePointerAndClicksWhereItIs) {
    PatternWindow target;
    ASSERT_TRUE(target.shown());
    auto injector = make_input_injector();
    ASSERT_TRUE(injector->place_pointer(300, 200));
    POINT at{};
    // Asks the system directly, so that a wrong position cannot be hidden by the injector agreeing
    // with itself.
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, 300);
    EXPECT_EQ(at.y, 200);
    auto read = injector->pointer_position();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (PointerPosition{300, 200}));

    // Outside the desktop: confined to it, never an error.
    ASSERT_TRUE(injector->place_pointer(-50, 100000));
    ASSERT_TRUE(GetCursorPos(&at));
    // -50 becomes the first column and 100000 the last row, which is one less than the height.
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, target.height() - 1);

    ASSERT_TRUE(injector->place_pointer(410, 320));
    ASSERT_TRUE(injector->send_pointer({.flags = pointer_flag::left_down}));
    ASSERT_TRUE(injector->send_pointer({.flags = pointer_flag::left_up}));
    // The clicks wait in this thread's queue until it is pumped; without this the vector would
    // still be empty.
    pump_messages(300ms);
    ASSERT_EQ(target.clicks().size(), 1u);
    EXPECT_EQ(target.clicks()[0].x, 410);
    EXPECT_EQ(target.clicks()[0].y, 320);
}

TEST(RunEntry, WrittenReadAndRemoved) {
    auto autostart = make_autostart();
    // The entry belongs to the user and outlives the process, so the test first clears what an
    // earlier run may have left.
    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(autostart->is_enabled().value(), false);

    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled().value(), true);
    wchar_t value[4096];
    // The size is in bytes, not characters. RRF_RT_REG_SZ makes the call fail for a value of
    // another type.
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Mirabeam",
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    EXPECT_EQ(std::wstring(value), L"\"" + std::wstring(program) + L"\"") << "the program, quoted, no arguments";

    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(autostart->is_enabled().value(), false);
    EXPECT_TRUE(autostart->disable()) << "nothing to remove is no failure";
}

TEST(GlobalHotkeys, APressAnywhereRunsTheHandlerOnce) {
    // Both are declared before the service, so they outlive it and the handler that refers to
    // them.
    std::promise<void> pressed;
    int presses = 0;
    // This executor runs the task right where the service hands it over, with no queue between.
    auto hotkeys = make_hotkey_service([&](std::function<void()> task) { task(); });
    auto accelerator = parse_accelerator("Ctrl+Shift+X");
    ASSERT_TRUE(accelerator);
    // Only the first press sets the promise, since setting it twice would throw; further presses
    // still show in the count.
    ASSERT_TRUE(hotkeys->register_hotkey(*accelerator, [&] {
        if (++presses == 1) pressed.set_value();
    }));
    // The combination is this process's now: a second registration is refused.
    Status twice = hotkeys->register_hotkey(*accelerator, [] {});
    EXPECT_FALSE(twice);

    PatternWindow focus;  // somewhere for the keys to go
    SetForegroundWindow(focus.handle());
    auto injector = make_input_injector();
    // Modifiers go down before the letter and come up after it, so the combination is complete
    // when X is pressed and no key stays held for later tests. The virtual key code of a letter is
    // its capital character.
    for (auto [key, up] : {std::pair{VK_CONTROL, false}, {VK_SHIFT, false}, {'X', false}, {'X', true},
                           {VK_SHIFT, true}, {VK_CONTROL, true}}) {
        ASSERT_TRUE(injector->send_key({.key_code = static_cast<std::uint16_t>(key),
                                        .flags = up ? key_flag::key_up : 0u}));
    }
    pump_messages(200ms);
    EXPECT_EQ(pressed.get_future().wait_for(5s), std::future_status::ready) << "no WM_HOTKEY reached the service";
    EXPECT_EQ(presses, 1);
    ASSERT_TRUE(hotkeys->unregister_all());
}

TEST(UdpSocket, ADatagramLargerThanTheBufferNeverBlocksTheReader) {
    // Port 0 lets the system choose a free port on the loopback address, so the real one has to be
    // read from local_endpoint().
    auto receiver = system_network().open_udp(0x7F000001u, 0);
    ASSERT_TRUE(receiver) << receiver.error();
    auto sender = system_network().open_udp(0x7F000001u, 0);
    ASSERT_TRUE(sender) << sender.error();
    const Endpoint to = (*receiver)->local_endpoint();

    std::vector<std::uint8_t> large(5000, 0xAB);
    ASSERT_TRUE((*sender)->send_to(large, to));
    // A reader whose buffer is smaller gets what fits, at once: no second read that waits
    // for a datagram that never comes.
    auto read = std::async(std::launch::async, [&] {
        std::array<std::uint8_t, 2048> buffer{};
        return (*receiver)->receive(buffer, 2000ms);
    });
    // Ten seconds is far beyond the 2-second time-out of the receive, so a reader not ready by
    // then is stuck, not slow. The future from std::async waits for its thread when destroyed, so
    // leaving the test would hang too unless the reader is released first.
    if (read.wait_for(10s) != std::future_status::ready) {
        (void)(*sender)->send_to(large, to);  // lets the blocked reader go, so the test can end
        FAIL() << "the receive blocked";
    }
    auto got = read.get();
    ASSERT_TRUE(got) << got.error();
    // The outer result tells of an error, the inner optional whether a datagram came at all.
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->size, 2048u);
    EXPECT_EQ((*got)->from, (*sender)->local_endpoint());

    // The next datagram comes whole.
    std::vector<std::uint8_t> small{1, 2, 3};
    ASSERT_TRUE((*sender)->send_to(small, to));
    std::array<std::uint8_t, 2048> buffer{};
    auto next = (*receiver)->receive(buffer, 2000ms);
    ASSERT_TRUE(next && next->has_value());
    // Three bytes, not a piece of the 5000: what did not fit the first buffer was dropped and is
    // not delivered as a later read.
    EXPECT_EQ((*next)->size, 3u);
    EXPECT_EQ(buffer[2], 3);

    // Nothing waiting: the time-out, then none.
    auto quiet = (*receiver)->receive(buffer, 50ms);
    // Running out of time counts as success without a value, not as an error.
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet->has_value());
}

}  // namespace
}  // namespace mirabeam::platform

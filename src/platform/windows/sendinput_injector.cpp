// Input injection on Windows: GetCursorPos, SetCursorPos and one SendInput record per
// action, filled field by field from the core's record.
#include <windows.h>

#include "platform/files.h"
#include "platform/input.h"

namespace mirabeam::platform {
namespace {

static_assert(pointer_flag::move == MOUSEEVENTF_MOVE);
static_assert(pointer_flag::left_down == MOUSEEVENTF_LEFTDOWN);
static_assert(pointer_flag::left_up == MOUSEEVENTF_LEFTUP);
static_assert(pointer_flag::right_down == MOUSEEVENTF_RIGHTDOWN);
static_assert(pointer_flag::right_up == MOUSEEVENTF_RIGHTUP);
static_assert(pointer_flag::wheel == MOUSEEVENTF_WHEEL);
static_assert(pointer_flag::hwheel == MOUSEEVENTF_HWHEEL);
static_assert(key_flag::extended == KEYEVENTF_EXTENDEDKEY);
static_assert(key_flag::key_up == KEYEVENTF_KEYUP);
static_assert(key_flag::scan_code == KEYEVENTF_SCANCODE);

class SendInputInjector final : public InputInjector {
public:
    Result<PointerPosition> pointer_position() override {
        POINT point{};
        if (!GetCursorPos(&point))
            return fail("GetCursorPos failed: " + os_error_text(static_cast<int>(GetLastError())));
        return PointerPosition{point.x, point.y};
    }

    // The system confines the pointer to the desktop; the result is not looked at.
    Status place_pointer(std::int32_t x, std::int32_t y) override {
        (void)SetCursorPos(x, y);
        return {};
    }

    // The results of SendInput are not looked at.
    Status send_pointer(const PointerRecord& record) override {
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dx = record.dx;
        input.mi.dy = record.dy;
        input.mi.mouseData = static_cast<DWORD>(record.data);  // signed wheel amount, as the system reads it
        input.mi.dwFlags = record.flags;
        input.mi.time = 0;  // the system stamps it
        input.mi.dwExtraInfo = 0;
        (void)SendInput(1, &input, sizeof(INPUT));
        return {};
    }

    Status send_key(const KeyRecord& record) override {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = record.key_code;
        input.ki.wScan = record.scan_code;
        input.ki.dwFlags = record.flags;
        input.ki.time = 0;
        input.ki.dwExtraInfo = 0;
        (void)SendInput(1, &input, sizeof(INPUT));
        return {};
    }
};

}  // namespace

std::unique_ptr<InputInjector> make_input_injector(const std::filesystem::path&) { return std::make_unique<SendInputInjector>(); }

}  // namespace mirabeam::platform

// Autostart on Windows: the value "Mirabeam" of the per-user Run key, holding the quoted
// path of the running executable.
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/windows/win32_files.h"

namespace mirabeam::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Mirabeam";

// Registry calls return their error code instead of setting the last error, so the code is passed
// in here.
Failure os_failure(LSTATUS code) { return fail(os_error_text(static_cast<int>(code))); }

Result<std::wstring> executable_path() {
    std::optional<std::filesystem::path> program = running_program();
    if (!program) return os_failure(static_cast<LSTATUS>(GetLastError()));
    return program->wstring();
}

// Keeps no state of its own: each call opens the key, does one thing and closes it again before
// looking at the result, so no path leaks the handle.
class RunKeyAutostart final : public Autostart {
public:
    Status enable() override {
        auto exe = executable_path();
        if (!exe) return fail(exe.error());
        // The quotes keep a path with spaces together as one program name when Windows runs the
        // value as a command line.
        std::wstring data = L"\"" + *exe + L"\"";
        HKEY key = nullptr;
        // Opens the key, or creates it when the user has none yet. Enabling again simply
        // overwrites the value with the current path.
        LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (opened != ERROR_SUCCESS) return os_failure(opened);
        // The size is in bytes and must include the terminating null: a 10-character string is
        // stored as (10 + 1) * 2 = 22 bytes.
        LSTATUS set = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (set != ERROR_SUCCESS) return os_failure(set);
        return {};
    }

    // A missing key or a missing value already means "off", so both count as success and disabling
    // twice is fine.
    Status disable() override {
        HKEY key = nullptr;
        LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
        if (opened == ERROR_FILE_NOT_FOUND) return {};
        if (opened != ERROR_SUCCESS) return os_failure(opened);
        LSTATUS removed = RegDeleteValueW(key, kValueName);
        RegCloseKey(key);
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return os_failure(removed);
        return {};
    }

    Result<bool> is_enabled() override {
        HKEY key = nullptr;
        LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
        if (opened == ERROR_FILE_NOT_FOUND) return false;
        if (opened != ERROR_SUCCESS) return os_failure(opened);
        // With no type, data or size asked for, this only tests that the value exists. A value
        // holding another path therefore also counts as enabled.
        LSTATUS queried = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (queried == ERROR_FILE_NOT_FOUND) return false;
        if (queried != ERROR_SUCCESS) return os_failure(queried);
        return true;
    }
};

}  // namespace

std::unique_ptr<Autostart> make_autostart() { return std::make_unique<RunKeyAutostart>(); }

}  // namespace mirabeam::platform

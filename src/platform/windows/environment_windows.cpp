/*
 * Reads and changes the process's environment variables and reads the computer's name, with UTF-8
 * strings on the caller's side. Windows is called through its wide-character functions, so names
 * and values are converted to UTF-16 on the way in and results back to UTF-8 on the way out.
 * Nothing is cached: each read asks the system again.
 */
#include "platform/environment.h"

#include <windows.h>

#include <vector>

namespace mirabeam::platform {
namespace {

// The length is passed explicitly, so n counts no terminating null. Empty text returns early
// because the conversion rejects a length of 0.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace

// The first call returns the size with the terminating null, the second the length without it:
// "abc" gives 4, then 3. A variable set to nothing gives 1, then 0, so it comes back as an empty
// string, not as none.
std::optional<std::string> get_env(const std::string& name) {
    std::wstring key = widen(name);
    DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::vector<wchar_t> buffer(n);
    n = GetEnvironmentVariableW(key.c_str(), buffer.data(), n);
    return narrow(std::wstring(buffer.data(), n));
}

void set_env(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
}

// A null value removes the variable, whereas an empty string would leave it set.
void unset_env(const std::string& name) { SetEnvironmentVariableW(widen(name).c_str(), nullptr); }

// On success size becomes the length without the terminating null; on failure the name is empty.
std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return narrow(std::wstring(name, size));
}

}  // namespace mirabeam::platform

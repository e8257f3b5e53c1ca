/*
 * Converts a UTF-8 address to UTF-16 and has the shell open it with the program registered for it.
 * Success means that the shell took the request.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/files.h"
#include "platform/opener.h"

namespace mirabeam::platform {

Status open_with_default_handler(const std::string& address) {
    int n = MultiByteToWideChar(CP_UTF8, 0, address.data(), static_cast<int>(address.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, address.data(), static_cast<int>(address.size()), wide.data(), n);
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle; values up to 32 are errors.
    if (result > 32) return {};
    return fail(os_error_text(static_cast<int>(GetLastError())));
}

}  // namespace mirabeam::platform

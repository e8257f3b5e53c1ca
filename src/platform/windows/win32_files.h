// What the Win32 backends share about files. The including file brings <windows.h>.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirabeam::platform {

// The full path of the running executable; none when the system cannot tell (then
// GetLastError says why).
inline std::optional<std::filesystem::path> running_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

// Writes contents to a file at path that must not exist yet, flushed to disk. On failure
// nothing is left there and the system's error code is returned.
inline std::optional<DWORD> write_new_file(const std::filesystem::path& path, std::string_view contents) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    std::optional<DWORD> error;
    while (!error && !contents.empty()) {
        DWORD chunk = contents.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(contents.size());
        DWORD done = 0;
        if (!WriteFile(file, contents.data(), chunk, &done, nullptr)) error = GetLastError();
        contents.remove_prefix(done);
    }
    if (!error && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (error) DeleteFileW(path.c_str());
    return error;
}

}  // namespace mirabeam::platform

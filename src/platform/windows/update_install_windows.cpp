#include "platform/update_install.h"

#include <windows.h>

#include <random>
#include <string>

#include "platform/files.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure failure_at(const fs::path& path, DWORD code) {
    return fail(path_text(path) + ": " + os_error_text(static_cast<int>(code)));
}

// Writes contents to a new file at path, flushed to disk; on failure nothing is left.
std::optional<DWORD> write_new_file(const fs::path& path, std::string_view contents) {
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

}  // namespace

fs::path replaced_program_of(const fs::path& target) {
    fs::path old = target;
    old += L".old";
    return old;
}

void remove_replaced_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return;
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    DeleteFileW(replaced_program_of(buffer).c_str());
}

Status replace_program_file(const fs::path& target, std::string_view package) {
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure_at(target, GetLastError());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(path_text(target) + " is not a regular file");

    std::random_device random;
    fs::path fresh = target.parent_path() / (L"." + target.filename().wstring() + L".new-" +
                                             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random()));
    if (auto error = write_new_file(fresh, package)) return failure_at(fresh, *error);

    // The old program of an earlier update that was never restarted may still run: then
    // its file cannot go, and this update cannot be put in place either.
    fs::path old = replaced_program_of(target);
    if (!DeleteFileW(old.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        DWORD code = GetLastError();
        DeleteFileW(fresh.c_str());
        return failure_at(old, code);
    }
    if (!MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(fresh.c_str());
        return failure_at(target, code);
    }
    if (!MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        MoveFileExW(old.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);  // the old program back in its place
        DeleteFileW(fresh.c_str());
        return failure_at(target, code);
    }
    return {};
}

}  // namespace mirabeam::platform

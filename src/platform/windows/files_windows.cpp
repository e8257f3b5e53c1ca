/*
 * Turns system error codes into text, opens files for appending, creates directories and replaces
 * whole files. Failures are reported as values carrying the system's message, which os_error_text
 * builds for the other functions here. A replacement is first written in full to a temporary file
 * and then moved over the target, so a failed write does not touch the old contents.
 */
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <random>

#include "platform/windows/win32_files.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

}  // namespace

// Gives the system's message with the code behind it, such as "Access is denied. (os error 5)" for
// code 5 on an English system. A code without a message becomes "Unknown error".
std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; LocalFree below releases it. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // as there are no arguments to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) {
        while (n && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
        int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr, nullptr);
    }
    LocalFree(buffer);
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

Result<std::FILE*> open_for_append(const fs::path& path) {
    // Shared for writing: a second running copy appends to the same log. A reparse point
    // (a link someone placed) is opened as itself and refused.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(os_error_text(static_cast<int>(GetLastError())) + ": " + path_text(path));
    BY_HANDLE_FILE_INFORMATION info{};
    // Both cases, attributes that cannot be read and a link, give the same error, since a refused
    // link sets no last error.
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(handle);
        return fail(os_error_text(ERROR_CANT_ACCESS_FILE) + ": " + path_text(path));
    }
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // Each failure path closes just the outermost owner, because closing an inner one as well
    // would close it twice.
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return fail(os_error_text(ERROR_INVALID_HANDLE) + ": " + path_text(path));
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) {
        _close(fd);
        return fail(os_error_text(ERROR_INVALID_HANDLE) + ": " + path_text(path));
    }
    return file;
}

std::string path_text(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string per_user_name(std::string_view base) { return std::string(base); }

Status make_private_dir(const fs::path& dir) {
    std::error_code made;
    // create_directories also returns false, without an error, when the directory already exists.
    // An error is ignored if the directory is there after all.
    if (!fs::create_directories(dir, made) && made && !fs::is_directory(dir)) return fail(os_error_text(made.value()));
    return {};
}

// A directory or a read-only target is refused before anything is written. A target that does not
// exist yet passes and is created by the move.
Status replace_file(const fs::path& target, std::string_view contents, const std::function<void()>& before_rename) {
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(os_error_text(ERROR_ACCESS_DENIED));
        if (attributes & FILE_ATTRIBUTE_READONLY) return fail(os_error_text(ERROR_ACCESS_DENIED));
    }

    std::random_device random;
    // The temporary file sits beside the target because this move does not cross volumes. For
    // "a.json" in process 12 with random number 99 the name is ".a.json.tmp-12-99".
    fs::path temp = target.parent_path() /
                    (L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(random()));
    if (auto error = write_new_file(temp, contents)) return fail(os_error_text(static_cast<int>(*error)));

    // Runs when the new contents are complete but target still holds the old ones.
    if (before_rename) before_rename();

    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The error is read before DeleteFileW, which may overwrite it.
        Failure failure = last_error();
        DeleteFileW(temp.c_str());
        return failure;
    }
    return {};
}

}  // namespace mirabeam::platform

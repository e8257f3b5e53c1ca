#include "platform/update_install.h"

#include <windows.h>
#include <shellapi.h>

#include <random>
#include <string>

#include "platform/files.h"

namespace mirabeam::platform {
namespace {

Failure last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Letters, digits, ".", "-" and "_" only, and an installer's extension.
std::wstring installer_name(std::string_view file_name) {
    bool plain = !file_name.empty() && file_name.size() <= 100 && file_name.front() != '.';
    for (char c : file_name)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_');
    if (!plain || !(ends_with_ignoring_case(file_name, ".exe") || ends_with_ignoring_case(file_name, ".msi")))
        return L"mirabeam-setup.exe";
    return std::wstring(file_name.begin(), file_name.end());
}

}  // namespace

Status start_installer(std::string_view package, std::string_view file_name) {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return last_error();

    // A folder of our own, made afresh, so nothing else can have prepared the file.
    std::wstring folder;
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        folder = std::wstring(temp) + L"mirabeam-update-" + std::to_wstring(random()) + std::to_wstring(random());
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 8) return last_error();
    }
    std::wstring path = folder + L"\\" + installer_name(file_name);

    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    Status written;
    while (written && !package.empty()) {
        DWORD chunk = package.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(package.size());
        DWORD done = 0;
        if (!WriteFile(file, package.data(), chunk, &done, nullptr)) written = last_error();
        package.remove_prefix(done);
    }
    if (written && !FlushFileBuffers(file)) written = last_error();
    CloseHandle(file);
    if (!written) {
        DeleteFileW(path.c_str());
        return written;
    }

    // Readers only until the installer runs: nobody may change or delete it meanwhile.
    HANDLE hold = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (hold == INVALID_HANDLE_VALUE) return last_error();
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOASYNC;
    start.lpVerb = L"open";
    start.lpFile = path.c_str();
    start.nShow = SW_SHOWNORMAL;
    BOOL started = ShellExecuteExW(&start);
    Status result = started ? Status{} : last_error();
    CloseHandle(hold);
    return result;
}

}  // namespace mirabeam::platform

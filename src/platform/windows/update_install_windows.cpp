/*
 * Swaps a program file for a new one while the old may be running. Windows does not let a running
 * executable be overwritten but does let it be renamed, so the new file is written beside it, the
 * old one renamed away and the new one renamed into place. remove_replaced_program deletes the
 * leftover on a later run.
 */
#include "platform/update_install.h"

#include <windows.h>

#include <random>
#include <string>

#include "platform/files.h"
#include "platform/windows/win32_files.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

Failure failure_at(const fs::path& path, DWORD code) {
    return fail(path_text(path) + ": " + os_error_text(static_cast<int>(code)));
}

}  // namespace

// Failure is ignored: usually there is no such file.
void remove_replaced_program() {
    if (std::optional<fs::path> program = running_program()) DeleteFileW(replaced_program_of(*program).c_str());
}

Status replace_program_file(const fs::path& target, std::string_view package) {
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failure_at(target, GetLastError());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(path_text(target) + " is not a regular file");

    std::random_device random;
    // The same directory means the same volume, so the final move is a plain rename. Process id
    // and random number keep the name unused, as write_new_file requires.
    fs::path fresh = target.parent_path() / (L"." + target.filename().wstring() + L".new-" +
                                             std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random()));
    if (auto error = write_new_file(fresh, package)) return failure_at(fresh, *error);

    // The old program of an earlier update that was never restarted may still run: then
    // its file cannot go, and this update cannot be put in place either.
    fs::path old = replaced_program_of(target);
    if (!DeleteFileW(old.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        // Saved first, because the cleanup calls overwrite the last error.
        DWORD code = GetLastError();
        DeleteFileW(fresh.c_str());
        return failure_at(old, code);
    }
    // Without a replace flag this fails if old exists, hence the deletion above. From here until
    // the next move, target does not exist.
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

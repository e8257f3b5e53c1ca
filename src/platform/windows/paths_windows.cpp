/*
 * Answers where the program, the user's data and temporary files live, by asking Windows on each
 * call. A folder the system cannot name comes back as an empty optional, except the temporary one,
 * which has a fixed fallback.
 */
#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

#include "platform/windows/win32_files.h"

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw) result = fs::path(raw);
    // Needed whether the call succeeded or not; freeing null does nothing. The path has copied the
    // text by then.
    CoTaskMemFree(raw);
    return result;
}

class WindowsPaths final : public Paths {
public:
    std::optional<fs::path> executable_dir() const override {
        std::optional<fs::path> program = running_program();
        if (!program) return std::nullopt;
        return program->parent_path();
    }

    std::optional<fs::path> roaming_data_dir() const override { return known_folder(FOLDERID_RoamingAppData); }

    std::optional<fs::path> local_data_dir() const override { return known_folder(FOLDERID_LocalAppData); }

    fs::path temp_dir() const override {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        // The error_code overload reports failure in ec and does not throw.
        return ec ? fs::path("C:\\Windows\\Temp") : dir;
    }
};

}  // namespace

const Paths& system_paths() {
    static const WindowsPaths paths;
    return paths;
}

}  // namespace mirabeam::platform

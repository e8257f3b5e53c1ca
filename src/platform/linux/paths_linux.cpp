/*
 * Finds the program's own folder, the per-user folders and the temporary folder from /proc and the
 * environment. The two per-user folders come from xdg_dir, which neither creates them nor checks
 * that they exist. Nothing is cached, so a changed variable shows at the next call.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace mirabeam::platform {
namespace {

namespace fs = std::filesystem;

// An XDG base directory: the variable when it holds an absolute path, else ~/fallback.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && *value) {
        fs::path dir(value);
        // A relative value such as "conf" is passed over and the HOME rule applies.
        if (dir.is_absolute()) return dir;
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return fs::path(home) / fallback_below_home;
}

class LinuxPaths final : public Paths {
public:
    std::optional<fs::path> executable_dir() const override {
        std::error_code ec;
        // The kernel's link to the running program's file, so the answer depends on neither the
        // current folder nor argv[0].
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec || exe.empty()) return std::nullopt;
        return exe.parent_path();
    }

    std::optional<fs::path> roaming_data_dir() const override { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

    std::optional<fs::path> local_data_dir() const override { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

    fs::path temp_dir() const override {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        return ec ? fs::path("/tmp") : dir;
    }
};

}  // namespace

const Paths& system_paths() {
    static const LinuxPaths paths;
    return paths;
}

}  // namespace mirabeam::platform

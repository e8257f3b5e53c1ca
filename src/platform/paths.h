// Where the machine keeps per-user data, and where this executable lives.
#pragma once

#include <filesystem>
#include <optional>

namespace mirabeam::platform {

class Paths {
public:
    virtual ~Paths() = default;

    // Directory of the running executable; none when the system cannot tell.
    virtual std::optional<std::filesystem::path> executable_dir() const = 0;
    // Per-user roaming application data (Linux: $XDG_CONFIG_HOME or ~/.config).
    virtual std::optional<std::filesystem::path> roaming_data_dir() const = 0;
    // Per-user local application data (Linux: $XDG_DATA_HOME or ~/.local/share).
    virtual std::optional<std::filesystem::path> local_data_dir() const = 0;
    virtual std::filesystem::path temp_dir() const = 0;
};

// The running system's folders.
const Paths& system_paths();

}  // namespace mirabeam::platform

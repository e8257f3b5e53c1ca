// Folders under a test's own directory instead of the user's.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/paths.h"

namespace mirabeam::testing {

class FakePaths final : public platform::Paths {
public:
    std::optional<std::filesystem::path> exe_dir;
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> local;
    std::filesystem::path temp;

    // exe/, roaming/, local/ and temp/ below root; exe/ is created.
    explicit FakePaths(const std::filesystem::path& root)
        : exe_dir(root / "exe"), roaming(root / "roaming"), local(root / "local"), temp(root / "temp") {
        std::filesystem::create_directories(*exe_dir);
    }

    std::optional<std::filesystem::path> executable_dir() const override { return exe_dir; }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return roaming; }
    std::optional<std::filesystem::path> local_data_dir() const override { return local; }
    std::filesystem::path temp_dir() const override { return temp; }
};

}  // namespace mirabeam::testing

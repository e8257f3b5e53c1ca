// A fresh directory for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace mirabeam::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Folders under a test's own directory instead of the user's.
class FakePaths final : public platform::Paths {
public:
    std::optional<std::filesystem::path> exe_dir;
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> local;
    std::filesystem::path temp;

    // exe/, roaming/, local/ and temp/ below root; exe/ is created.
    explicit FakePaths(const std::filesystem::path& root);

    std::optional<std::filesystem::path> executable_dir() const override { return exe_dir; }
    std::optional<std::filesystem::path> roaming_data_dir() const override { return roaming; }
    std::optional<std::filesystem::path> local_data_dir() const override { return local; }
    std::filesystem::path temp_dir() const override { return temp; }
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

}  // namespace mirabeam::testing

/*
 * Gives each TempDir object a randomly named folder under the system's temporary directory and
 * deletes it with its contents on destruction. Two helpers read and write whole files as raw
 * bytes.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace mirabeam::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // A new name of our own: create_directory fails where anything of that name exists.
    std::random_device random;
    // A taken name or a failed creation leads to another random name, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("mirabeam-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights from the folder; without them its entries could not be removed.
    // The error_code overloads keep file system errors from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

}  // namespace mirabeam::testing

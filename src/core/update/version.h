// Semantic versions (major.minor.patch, optional pre-release and build metadata) and
// their precedence: numbers compare as numbers, a pre-release comes before its release,
// and build metadata never counts.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace mirabeam::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"
    std::string build;                     // after "+"; ignored by comparisons
};

// Reads "1.2.3", "1.2.3-rc.1", "1.2.3+build.5", ... exactly: no leading "v", no missing
// parts, no leading zeros in numbers, no white space.
Result<Version> parse_version(std::string_view text);

// Precedence of two versions. Weak, since versions that differ only in build metadata
// are equivalent yet not the same.
std::weak_ordering compare(const Version& a, const Version& b);

// "text" in straight double quotes, for error texts that name a value.
std::string in_quotes(std::string_view text);

}  // namespace mirabeam::update

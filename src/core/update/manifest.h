// The update manifest that the download server publishes, and the decision whether it
// offers an update to this build.
//
//   {"version": "1.2.0",                      semantic version, required
//    "notes": "…",                            release notes, optional (null = absent)
//    "pub_date": "2026-03-09T07:05:04Z",      RFC 3339 time, optional (null = absent)
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of a
//                                   minisign signature file>"}, …}}
//
// Every field's type is checked, in every platform entry; fields not listed here are
// ignored so that later manifests may add some.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/update/version.h"

namespace mirabeam::update {

struct PlatformEntry {
    std::string url;        // where the package is downloaded from
    std::string signature;  // Base64 of the package's minisign signature file
};

struct Manifest {
    std::string version_text;
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformEntry> platforms;
};

// An update offered to this build.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    PlatformEntry package;
};

Result<Manifest> parse_manifest(std::string_view json_text);

// The manifest's key for the system and processor this program was built for:
// "linux-x86_64", "windows-x86_64", "darwin-aarch64", …
std::string_view running_platform();

// The update for platform when the manifest's version is higher than running_version;
// nothing when it is the same or lower. A manifest without an entry for platform, or
// whose entry is not downloaded over HTTPS, is an error.
Result<std::optional<Update>> select_update(const Manifest& manifest, std::string_view platform,
                                            std::string_view running_version);

}  // namespace mirabeam::update

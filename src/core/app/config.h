// The persisted settings: AppConfig, its JSON forms and the configuration file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace mirabeam {

namespace platform { class Paths; }

struct GeneralSettings {
    std::string locale = "zh-CN";
    std::string theme = "dark";
    bool auto_start = false;
    std::string hotkey_start = "Ctrl+Shift+C";
    std::string hotkey_stop = "Ctrl+Shift+X";
    bool operator==(const GeneralSettings&) const = default;
};

struct CastSettings {
    std::string quality = "auto";
    std::uint32_t fps = 30;
    std::uint32_t bitrate = 0;
    std::uint32_t jitter_buffer_ms = 50;
    std::string resolution = "1080p";
    // Index in the platform's monitor enumeration; optional in the JSON forms.
    std::uint32_t monitor = 0;
    // A typed-in target takes split frames (full-size pictures): only our own receivers
    // do, so the user says so; optional in the JSON forms.
    bool manual_split_frames = false;
    bool operator==(const CastSettings&) const = default;
};

struct VrnSettings {
    bool enabled = false;
    std::vector<std::string> manual_ips;
    bool operator==(const VrnSettings&) const = default;
};

struct OemSettings {
    std::string brand_name = "光影匣 Mirabeam";
    std::string brand_logo_path;
    std::string brand_color = "#22D3EE";
    bool operator==(const OemSettings&) const = default;
};

struct AppConfig {
    GeneralSettings general;
    CastSettings cast;
    VrnSettings vrn;
    OemSettings oem;
    bool operator==(const AppConfig&) const = default;
};

// JSON object with every key, in declaration order; "monitor" only when it is not 0,
// "manual_split_frames" only when it is true.
Json to_json(const AppConfig& config);

// The reading rules: keys in any order, unknown keys skipped, every known key required
// with its exact JSON type ("monitor" may be missing and then means 0,
// "manual_split_frames" may be missing and then means false); the counters are
// whole numbers from 0 to 4294967295.
// The error names the first offending key, as the JSON reader would.
Result<AppConfig> app_config_from_json(const Json& value);

// Whole-text reading: the rules above plus no doubled key and nothing but white space
// after the closing brace.
Result<AppConfig> parse_app_config(std::string_view text);

// The file form: two-space indentation, one member per line, no final line break.
std::string config_file_text(const AppConfig& config);

// Where "config.json" lives: the portable directory, else the roaming data folder
// joined with the application identifier, else the temporary directory's "Mirabeam".
std::filesystem::path config_dir(const platform::Paths& paths);
std::filesystem::path config_file(const platform::Paths& paths);

// The file's record, or the defaults when it is missing, unreadable or invalid; all but
// a missing file (a first start) are logged as one warning with the reason.
// Creates the directory; never writes the file.
AppConfig load_config(const platform::Paths& paths);

// Replaces "config.json" as a whole; on failure the previous file stays intact and the
// system's error text is returned.
Status store_config(const platform::Paths& paths, const AppConfig& config);

}  // namespace mirabeam

#include "core/app/config.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include "base/json_decode.h"
#include "core/log/log.h"
#include "core/paths/paths.h"
#include "platform/files.h"

namespace mirabeam {
namespace {

namespace fs = std::filesystem;

// A larger file is read as invalid: the defaults apply and the file is left alone.
constexpr std::size_t kConfigFileMaxBytes = 1024 * 1024;

// The schema, one table per section: JSON key and member, in file order. Writing and
// reading both walk these tables, so the two can never disagree.
template <typename Section>
using Member = std::variant<std::string Section::*, bool Section::*, std::uint32_t Section::*,
                            std::vector<std::string> Section::*>;

// An optional key is written only when its value differs from the default, which a
// missing key stands for, so the files and commands that never set it keep their form.
enum class Presence { Required, Optional };

template <typename Section>
struct Field {
    const char* key;
    Member<Section> member;
    Presence presence = Presence::Required;
};

const Field<GeneralSettings> general_fields[] = {
    {"locale", &GeneralSettings::locale},
    {"theme", &GeneralSettings::theme},
    {"auto_start", &GeneralSettings::auto_start},
    {"hotkey_start", &GeneralSettings::hotkey_start},
    {"hotkey_stop", &GeneralSettings::hotkey_stop},
};
const Field<CastSettings> cast_fields[] = {
    {"quality", &CastSettings::quality},
    {"fps", &CastSettings::fps},
    {"bitrate", &CastSettings::bitrate},
    {"jitter_buffer_ms", &CastSettings::jitter_buffer_ms},
    {"resolution", &CastSettings::resolution},
    {"monitor", &CastSettings::monitor, Presence::Optional},
    {"manual_split_frames", &CastSettings::manual_split_frames, Presence::Optional},
};
const Field<VrnSettings> vrn_fields[] = {
    {"enabled", &VrnSettings::enabled},
    {"manual_ips", &VrnSettings::manual_ips},
};
const Field<OemSettings> oem_fields[] = {
    {"brand_name", &OemSettings::brand_name},
    {"brand_logo_path", &OemSettings::brand_logo_path},
    {"brand_color", &OemSettings::brand_color},
};

template <typename Section, size_t N>
Json section_to_json(const Section& section, const Field<Section> (&fields)[N]) {
    Json object = Json::object();
    for (const auto& field : fields) {
        std::visit(
            [&](auto member) {
                if (field.presence == Presence::Optional && section.*member == Section{}.*member) return;
                object[field.key] = section.*member;
            },
            field.member);
    }
    return object;
}

template <typename Section, size_t N>
Result<Section> section_from_json(const Json& object, const Field<Section> (&fields)[N]) {
    if (!object.is_object()) return fail(invalid_type(object, "a map"));
    Section section;
    for (const auto& field : fields) {
        auto found = object.find(field.key);
        if (found == object.end()) {
            if (field.presence == Presence::Optional) continue;
            return fail(missing_field(field.key));
        }
        std::string error;
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(section.*member)>;
                auto parsed = decode_json<Value>(*found);
                if (parsed) section.*member = std::move(parsed.value());
                else error = parsed.error();
            },
            field.member);
        if (!error.empty()) return fail(error);
    }
    return section;
}

// Reads one section of the root object, which the caller has already checked to be an object. The
// output is assigned only after the whole section has parsed.
template <typename Section, size_t N>
Status read_section(const Json& root, const char* key, const Field<Section> (&fields)[N], Section& out) {
    auto found = root.find(key);
    if (found == root.end()) return fail(missing_field(key));
    auto section = section_from_json(*found, fields);
    if (!section) return fail(section.error());
    out = std::move(section.value());
    return {};
}

}  // namespace

Json to_json(const AppConfig& config) {
    Json object = Json::object();
    object["general"] = section_to_json(config.general, general_fields);
    object["cast"] = section_to_json(config.cast, cast_fields);
    object["vrn"] = section_to_json(config.vrn, vrn_fields);
    object["oem"] = section_to_json(config.oem, oem_fields);
    return object;
}

Result<AppConfig> app_config_from_json(const Json& value) {
    if (!value.is_object()) return fail(invalid_type(value, "struct AppConfig"));
    AppConfig config;
    // The braced list is evaluated left to right before the loop starts, so all four sections are
    // read even if the first fails. The loop then returns the first failure in that order.
    for (Status status : {read_section(value, "general", general_fields, config.general),
                          read_section(value, "cast", cast_fields, config.cast),
                          read_section(value, "vrn", vrn_fields, config.vrn),
                          read_section(value, "oem", oem_fields, config.oem)}) {
        if (!status) return fail(status.error());
    }
    return config;
}

Result<AppConfig> parse_app_config(std::string_view text) {
    auto json = parse_json_strict(text, kConfigFileMaxBytes);
    if (!json) return fail(json.error());
    return app_config_from_json(json.value());
}

std::string config_file_text(const AppConfig& config) {
    return to_json(config).dump(2, ' ', /*ensure_ascii=*/false);
}

fs::path config_dir(const platform::Paths& paths) {
    if (auto portable = portable_data_dir(paths)) return *portable;
    if (auto roaming = paths.roaming_data_dir()) return *roaming / kAppIdentifier;
    return fallback_dir(paths);
}

fs::path config_file(const platform::Paths& paths) { return config_dir(paths) / "config.json"; }

AppConfig load_config(const platform::Paths& paths) {
    fs::path dir = config_dir(paths);
    const fs::path path = dir / "config.json";
    // Whatever makes the defaults apply is said once, with its reason, so that a user who
    // finds the settings reset can tell why.
    auto defaults = [&](std::string_view what, const std::string& reason) {
        log::warn(log::target::lib, "Configuration file {} {} ({}); using the defaults", platform::path_text(path),
                  what, reason);
        return AppConfig{};
    };
    // A folder someone else placed is not read.
    if (Status own = make_data_dir(paths, dir); !own) return defaults("is not read", own.error());

    std::error_code status_error;
    const fs::file_status status = fs::status(path, status_error);
    // A first start; a file where the folder should be is a fault, though.
    if (status.type() == fs::file_type::not_found && status_error != std::errc::not_a_directory) return AppConfig{};
    if (status_error) return defaults("is unreadable", status_error.message());
    if (fs::is_directory(status))
        return defaults("is unreadable", std::make_error_code(std::errc::is_a_directory).message());

    // The stream says only that it failed; the C library below it leaves the reason in errno.
    auto stream_error = [](std::string_view otherwise) {
        return errno ? std::generic_category().message(errno) : std::string(otherwise);
    };
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return defaults("is unreadable", stream_error("it cannot be opened"));
    // One byte past the cap is enough to know the file is too large; it is left as it is.
    std::string contents(kConfigFileMaxBytes + 1, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (file.bad()) return defaults("is unreadable", stream_error("reading it failed"));
    contents.resize(static_cast<std::size_t>(file.gcount()));
    if (contents.size() > kConfigFileMaxBytes)
        return defaults("is too large", fmt::format("more than {} bytes", kConfigFileMaxBytes));

    auto config = parse_app_config(contents);
    if (!config) return defaults("is invalid", config.error());
    return config.value();
}

Status store_config(const platform::Paths& paths, const AppConfig& config) {
    fs::path dir = config_dir(paths);
    // Comes first, so that a refused folder ends the save before the file is replaced.
    if (Status own = make_data_dir(paths, dir); !own) return own;
    // A folder that cannot be made (a read-only home, a file in its place) fails the save
    // with the system's reason, not with the later "no such file".
    if (std::error_code made; !fs::create_directories(dir, made) && made && !fs::is_directory(dir))
        return fail(platform::os_error_text(made.value()));
    return platform::replace_file(dir / "config.json", config_file_text(config));
}

}  // namespace mirabeam

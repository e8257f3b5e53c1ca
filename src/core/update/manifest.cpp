/*
 * Turns the text of an update manifest into typed data and decides whether it offers a newer
 * version for one platform. parse_manifest checks the fields in a fixed order and stops at the
 * first wrong one, so a malformed entry for one platform rejects the manifest for all of them.
 * select_update works on that result and adds the rules that matter only for the chosen entry:
 * non-empty fields, https and a higher version. The signature is carried along as text and is not
 * decoded here.
 */
#include "core/update/manifest.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"

namespace mirabeam::update {
namespace {

constexpr std::size_t kManifestMaxBytes = 1024 * 1024;

Failure manifest_error(const std::string& reason) { return fail("invalid update manifest: " + reason); }

// A required string field; path names the object that holds it ("" for the top).
Result<std::string> read_string(const Json& object, std::string_view key, const std::string& path) {
    auto found = object.find(std::string(key));
    // The path ends in a dot when it is not empty, so a missing url reads: missing
    // "platforms"."linux-x86_64"."url".
    if (found == object.end()) return manifest_error("missing " + path + in_quotes(key));
    if (!found->is_string())
        return manifest_error(path + in_quotes(key) + " must be a string, not " + describe_json_type(*found));
    return found->get<std::string>();
}

// An optional string field; null counts as absent.
Result<std::optional<std::string>> read_optional_string(const Json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string())
        return manifest_error(in_quotes(key) + " must be a string, not " + describe_json_type(*found));
    return std::optional<std::string>{found->get<std::string>()};
}

bool digits_at(std::string_view text, size_t at, size_t count) {
    // The length test comes first, so callers may probe at or past the end of the text and simply
    // get false.
    if (at + count > text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Does no checks of its own: the range must already have passed digits_at. Callers read two digits
// at a time, so the value stays below 100.
int number_at(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// RFC 3339 date-time: 2026-03-09T07:05:04Z, …T07:05:04.123+08:00.
bool is_rfc3339(std::string_view text) {
    // The size test stands before the first direct index, so none of the fixed positions can be
    // out of range. 20 is the length of the shortest accepted form, 2026-03-09T07:05:04Z.
    if (!digits_at(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
        !digits_at(text, 8, 2) || (text[10] != 'T' && text[10] != 't') || !digits_at(text, 11, 2) ||
        text[13] != ':' || !digits_at(text, 14, 2) || text[16] != ':' || !digits_at(text, 17, 2))
        return false;
    int month = number_at(text, 5, 2), day = number_at(text, 8, 2), hour = number_at(text, 11, 2),
        minute = number_at(text, 14, 2), second = number_at(text, 17, 2);
    // Second 60 is let through because RFC 3339 allows leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    // Position 19 is just after the seconds. For "…04.123+08:00" three digits are counted, at
    // becomes 19 + 1 + 3 = 23, and the zone is "+08:00".
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        size_t digits = 0;
        while (digits_at(text, at + 1 + digits, 1)) ++digits;
        // A dot with no digit after it is refused.
        if (digits == 0) return false;
        at += 1 + digits;
    }
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") return true;
    // The size is tested first so that the indexes into zone stay in range, and the limits on hour
    // and minute come after the digit tests that number_at relies on.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) && zone[3] == ':' &&
           digits_at(zone, 4, 2) && number_at(zone, 1, 2) <= 23 && number_at(zone, 4, 2) <= 59;
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view json_text) {
    Result<Json> parsed = parse_json_strict(json_text, kManifestMaxBytes);
    if (!parsed) return manifest_error(parsed.error());
    const Json& root = *parsed;
    if (!root.is_object()) return manifest_error("expected a JSON object, not " + describe_json_type(root));

    Manifest manifest;
    Result<std::string> version = read_string(root, "version", "");
    // read_string has already put the manifest prefix on its message, so it is passed on
    // unchanged; the message of parse_version below has no such prefix and gets it there.
    if (!version) return Failure{version.error()};
    Result<Version> parsed_version = parse_version(*version);
    if (!parsed_version) return manifest_error(parsed_version.error());
    manifest.version_text = *version;
    manifest.version = *parsed_version;

    Result<std::optional<std::string>> notes = read_optional_string(root, "notes");
    if (!notes) return Failure{notes.error()};
    manifest.notes = *notes;

    Result<std::optional<std::string>> pub_date = read_optional_string(root, "pub_date");
    if (!pub_date) return Failure{pub_date.error()};
    // The first test asks whether the field was present, and only then is the string itself read.
    if (*pub_date && !is_rfc3339(**pub_date))
        return manifest_error("\"pub_date\" " + in_quotes(**pub_date) + " is not an RFC 3339 time");
    manifest.pub_date = *pub_date;

    auto platforms = root.find("platforms");
    if (platforms == root.end()) return manifest_error("missing \"platforms\"");
    if (!platforms->is_object())
        return manifest_error("\"platforms\" must be an object, not " + describe_json_type(*platforms));
    for (const auto& [key, entry] : platforms->items()) {
        std::string path = "\"platforms\"." + in_quotes(key);
        if (!entry.is_object()) return manifest_error(path + " must be an object, not " + describe_json_type(entry));
        Result<std::string> url = read_string(entry, "url", path + ".");
        if (!url) return Failure{url.error()};
        Result<std::string> signature = read_string(entry, "signature", path + ".");
        if (!signature) return Failure{signature.error()};
        manifest.platforms[key] = PlatformEntry{*url, *signature};
    }
    return manifest;
}

std::string_view running_platform() {
#if defined(_WIN32)
#define MIRABEAM_OS "windows"
#elif defined(__APPLE__)
#define MIRABEAM_OS "darwin"
#elif defined(__linux__)
#define MIRABEAM_OS "linux"
#else
#error "unknown operating system"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define MIRABEAM_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define MIRABEAM_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define MIRABEAM_ARCH "i686"
#elif defined(__arm__) || defined(_M_ARM)
#define MIRABEAM_ARCH "armv7"
#else
#error "unknown processor"
#endif
    // Adjacent literals are joined at compile time, for example "linux" "-" "x86_64" into
    // "linux-x86_64". The view therefore refers to static storage and stays valid for the whole
    // run.
    return MIRABEAM_OS "-" MIRABEAM_ARCH;
#undef MIRABEAM_OS
#undef MIRABEAM_ARCH
}

Result<std::optional<Update>> select_update(const Manifest& manifest, std::string_view platform,
                                            std::string_view running_version) {
    // The entry is checked before the versions are compared, so a broken entry is reported as an
    // error even when no update would be due.
    auto entry = manifest.platforms.find(std::string(platform));
    if (entry == manifest.platforms.end())
        return fail("the update manifest has no entry for " + std::string(platform));
    // Parsing accepts an empty string as a valid string field, so emptiness has to be refused
    // here.
    if (entry->second.url.empty()) return fail("the update manifest's entry for " + std::string(platform) + " has no \"url\"");
    if (entry->second.signature.empty())
        return fail("the update manifest's entry for " + std::string(platform) + " has no \"signature\"");
    if (!starts_with_https(entry->second.url))
        return fail("the update package address " + in_quotes(entry->second.url) + " does not use https");

    Result<Version> running = parse_version(running_version);
    if (!running) return Failure{running.error()};
    // compare ignores build metadata: a manifest with 1.2.0+5 offers nothing to a running 1.2.0.
    if (compare(manifest.version, *running) <= 0) return std::optional<Update>{};
    return std::optional<Update>{Update{manifest.version_text, manifest.notes, manifest.pub_date, entry->second}};
}

}  // namespace mirabeam::update

/*
 * Reads JSON text under fixed limits, writes it back compactly and extracts range-checked whole
 * numbers. Both parse functions run the bounds scan before the library's parser and turn that
 * parser's exceptions into failed results. The strict one also follows the parser's events to find
 * repeated keys.
 */
#include "base/json.h"

#include <set>
#include <string>
#include <vector>

namespace mirabeam {

Status check_json_bounds(std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) return fail("larger than " + std::to_string(max_bytes) + " bytes");
    // One pass: brackets inside strings do not count, and an escaped quote does not end one.
    std::size_t depth = 0;
    bool in_string = false;
    // True just after a backslash that is not itself escaped. In a string ending in two
    // backslashes the second one clears the flag, so the quote behind them does end the string.
    bool escaped = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Tested ahead of the string state, so a NUL inside a string is refused too.
        if (c == '\0') return fail("a NUL byte at offset " + std::to_string(at));
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                // 64 nested arrays pass and the 65th opening bracket fails.
                if (++depth > kJsonMaxDepth)
                    return fail("nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
                break;
            case ']':
            case '}':
                // Keeps the unsigned depth from wrapping below zero. Stray or mismatched brackets
                // are not judged here; the parser reports them.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return {};
}

Result<Json> parse_json(std::string_view text, std::size_t max_bytes) {
    if (Status bounded = check_json_bounds(text, max_bytes); !bounded) return fail(bounded.error());
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

Result<Json> parse_json_strict(std::string_view text, std::size_t max_bytes) {
    if (Status bounded = check_json_bounds(text, max_bytes); !bounded) return fail(bounded.error());
    // One set of keys for each object still open, the innermost last. {"a":{"a":1}} is therefore
    // accepted, and {"a":1,"a":2} is not.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;

    auto watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && parsed.is_string()) {
                    const auto& key = parsed.get_ref<const std::string&>();
                    if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
                }
                break;
            default:
                break;
        }
        // Returning false would make the parser drop the value from the result.
        return true;
    };

    try {
        Json value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true);
        // Looked at only after the whole text has parsed, so a syntax error is reported ahead of a
        // duplicate.
        if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::string to_compact(const Json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name) {
    if (!value.is_number_integer())
        return fail("invalid type: " + describe_json_type(value) + ", expected " + std::string(type_name));
    // A signed value is tested for its sign before the cast, as -1 would turn into the largest
    // 64-bit number and could pass as in range.
    bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= max
                                               : value.get<std::int64_t>() >= 0 &&
                                                     static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max;
    if (!in_range) return fail("invalid value: integer `" + value.dump() + "`, expected " + std::string(type_name));
    return value.is_number_unsigned() ? value.get<std::uint64_t>()
                                      : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

std::string describe_json_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case Json::value_t::string: return "string " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        // Covers the library's own kinds outside JSON text, binary and discarded values.
        default: return "an unexpected value";
    }
}

}  // namespace mirabeam

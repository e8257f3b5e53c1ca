#include "base/json.h"

#include <set>
#include <vector>

namespace mirabeam {

Result<Json> parse_json_strict(std::string_view text) {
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
        return true;
    };

    try {
        Json value = Json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/true);
        if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
        return value;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name) {
    if (!value.is_number_integer())
        return fail("invalid type: " + describe_json_type(value) + ", expected " + std::string(type_name));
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
        default: return "an unexpected value";
    }
}

}  // namespace mirabeam

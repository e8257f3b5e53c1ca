/*
 * Converts a JSON value into one C++ type per specialisation, failing with a text that names what
 * was found and what was expected. The unsigned types share one helper that leaves type and range
 * checks to read_unsigned.
 */
#include "base/json_decode.h"

#include <limits>

namespace mirabeam {
namespace {

template <typename T>
Result<T> decode_unsigned(const Json& value, std::string_view type_name) {
    // The limit of T makes the cast below lossless: for u8, 255 passes and 256 fails.
    auto number = read_unsigned(value, std::numeric_limits<T>::max(), type_name);
    if (!number) return fail(number.error());
    return static_cast<T>(number.value());
}

}  // namespace

// read_unsigned builds the same wording on its own, so a change here needs one there.
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_json_type(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

template <>
Result<std::string> decode_json<std::string>(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

template <>
Result<bool> decode_json<bool>(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

template <>
Result<std::uint8_t> decode_json<std::uint8_t>(const Json& value) {
    return decode_unsigned<std::uint8_t>(value, "u8");
}

template <>
Result<std::uint16_t> decode_json<std::uint16_t>(const Json& value) {
    return decode_unsigned<std::uint16_t>(value, "u16");
}

template <>
Result<std::uint32_t> decode_json<std::uint32_t>(const Json& value) {
    return decode_unsigned<std::uint32_t>(value, "u32");
}

template <>
Result<double> decode_json<double>(const Json& value) {
    // Whole numbers are accepted as well, so 3 becomes 3.0; those beyond 2^53 may be rounded.
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

template <>
Result<std::vector<std::string>> decode_json<std::vector<std::string>>(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        auto text = decode_json<std::string>(item);
        // One element that is not a string fails the whole list, and the error does not give its
        // position. An empty array gives an empty list.
        if (!text) return fail(text.error());
        items.push_back(std::move(text.value()));
    }
    return items;
}

}  // namespace mirabeam

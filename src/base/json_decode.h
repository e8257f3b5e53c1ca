// JSON values read as C++ values. Command arguments, the configuration file and control
// messages all read through here, so one value fails with one text wherever it appears:
// the text names the JSON found and the type expected.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace mirabeam {

// "invalid type: <the value found>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

// "missing field `<key>`".
std::string missing_field(std::string_view key);

template <typename T>
concept JsonDecodable = std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, std::uint8_t> ||
                        std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
                        std::same_as<T, double> || std::same_as<T, std::vector<std::string>>;

// The value as a T:
//   std::string                  a string ("expected a string")
//   bool                         true or false ("expected a boolean")
//   u8, u16, u32                 a whole number in range, as read_unsigned ("expected u16")
//   double                       any number ("expected f64")
//   std::vector<std::string>     an array of strings ("expected a sequence", or the
//                                first element's failure)
template <JsonDecodable T>
Result<T> decode_json(const Json& value);

template <>
Result<std::string> decode_json<std::string>(const Json& value);
template <>
Result<bool> decode_json<bool>(const Json& value);
template <>
Result<std::uint8_t> decode_json<std::uint8_t>(const Json& value);
template <>
Result<std::uint16_t> decode_json<std::uint16_t>(const Json& value);
template <>
Result<std::uint32_t> decode_json<std::uint32_t>(const Json& value);
template <>
Result<double> decode_json<double>(const Json& value);
template <>
Result<std::vector<std::string>> decode_json<std::vector<std::string>>(const Json& value);

}  // namespace mirabeam

// The JSON value used throughout the core. Objects keep their insertion order, so a
// record is written with its keys in declaration order; sorted output inserts in order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace mirabeam {

using Json = nlohmann::ordered_json;

// Parses a whole text as one JSON value. Unlike the plain reader, a key given twice in
// one object is an error; only white space may follow the value.
Result<Json> parse_json_strict(std::string_view text);

// Compact form: no spaces, no line breaks, non-ASCII characters written as themselves.
std::string to_compact(const Json& value);

// A whole number from 0 to max. Fractions (also 1.0 and 1e0), negatives and larger
// numbers fail with the reader's reason, naming the expected type ("u32").
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name);

// Short name of a value's JSON type, for error texts ("a string", "null", ...).
std::string describe_json_type(const Json& value);

}  // namespace mirabeam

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

// Every reader below checks its text before the parser sees it, so no input can exhaust
// the stack or hide bytes behind a NUL: the text must fit the caller's size cap, hold no
// NUL byte (never valid in JSON text) and nest arrays and objects at most this deep.
inline constexpr std::size_t kJsonMaxDepth = 64;

// Cap for readers whose callers name none (the control channel's frames are far smaller).
inline constexpr std::size_t kJsonDefaultMaxBytes = 4 * 1024 * 1024;

// The checks above on their own, without recursion: "larger than N bytes",
// "a NUL byte at offset N", "nested deeper than 64 levels".
Status check_json_bounds(std::string_view text, std::size_t max_bytes);

// Parses a whole text as one JSON value; only white space may follow it. A key given
// twice in one object keeps the last value. Errors carry the parser's own text.
Result<Json> parse_json(std::string_view text, std::size_t max_bytes);

// As parse_json, but a key given twice in one object is an error.
Result<Json> parse_json_strict(std::string_view text, std::size_t max_bytes = kJsonDefaultMaxBytes);

// Compact form: no spaces, no line breaks, non-ASCII characters written as themselves.
std::string to_compact(const Json& value);

// A whole number from 0 to max. Fractions (also 1.0 and 1e0), negatives and larger
// numbers fail with the reader's reason, naming the expected type ("u32").
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view type_name);

// Short name of a value's JSON type, for error texts ("a string", "null", ...).
std::string describe_json_type(const Json& value);

}  // namespace mirabeam

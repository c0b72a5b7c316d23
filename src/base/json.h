#pragma once
// One JSON value type for the whole program. nlohmann::json keeps object keys
// in a std::map, so maps iterate in ascending key order.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

using Json = nlohmann::json;

// How deeply arrays and objects may nest in text we parse. Writing, copying
// and comparing a value recurse once per level, so text from outside (the
// settings file, page messages, tool input) must not choose the depth: a
// million levels overflows the stack. Nothing the app stores or exchanges
// goes deeper than three levels; 64 leaves room and keeps every walk a few
// kilobytes of stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses without throwing; nullopt when the text is not exactly one JSON
// value (a NUL byte anywhere included) or nests arrays and objects deeper
// than `max_depth`.
std::optional<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Compact JSON text ("{"a":1}") for page scripts and replies. Returns nullopt
// when a string inside is not valid UTF-8.
std::optional<std::string> compact_json(const Json& value);

}  // namespace vesk

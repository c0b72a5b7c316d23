#pragma once
// One JSON value type for the whole program. nlohmann::json keeps object keys
// in a std::map, so maps iterate in ascending key order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

using Json = nlohmann::json;

// Parses without throwing; nullopt when the text is not JSON.
std::optional<Json> parse_json(std::string_view text);

// Compact JSON text ("{"a":1}") for page scripts and replies. Returns nullopt
// when a string inside is not valid UTF-8.
std::optional<std::string> compact_json(const Json& value);

}  // namespace vesk

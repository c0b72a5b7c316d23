#pragma once
// The text every assistant tool answers with: one compact JSON object, keys in
// ascending order, every "/" written as "\/", non-ASCII left as UTF-8.
#include <optional>
#include <string>

#include "base/json.h"

namespace vesk {

// nullopt when the value holds a string that is not valid UTF-8 or a number
// that JSON cannot carry (NaN, infinity).
std::optional<std::string> write_tool_json(const Json& value);

// write_tool_json, or the given fallback text when it fails.
std::string tool_json_or(const Json& value, std::string_view fallback);

// {"error": message, "ok": false}
std::string tool_failure_json(std::string_view message);

}  // namespace vesk

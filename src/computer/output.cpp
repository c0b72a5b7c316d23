/*
 * Builds the two kinds of tool answer: a failure carrying only an error message, and a success
 * carrying the caller's object plus an optional image.
 */
#include "computer/output.h"

#include "base/tool_json.h"

namespace vesk::computer {

Output failure(std::string_view message) { return Output{false, tool_failure_json(message), std::nullopt}; }

Output success(Json object, std::optional<std::string> image) {
  // Any "ok" the caller put in the object is overwritten with true.
  object["ok"] = true;
  return Output{true, tool_json_or(object, R"({"ok":false})"), std::move(image)};
}

}  // namespace vesk::computer

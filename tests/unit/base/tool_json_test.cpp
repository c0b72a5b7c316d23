/*
 * Checks the tool JSON writer: compact output with sorted keys and escaped forward slashes, raw
 * UTF-8 with escaped controls, and whole doubles printed as integers. Invalid UTF-8 or non-finite
 * numbers give an empty result, which tool_json_or replaces with a fallback.
 */
#include "base/tool_json.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ToolJson, CompactSortedWithEscapedSlashes) {
  Json v = {{"zeta", 1}, {"alpha", "a/b"}, {"ok", true}, {"list", {1.5, "x", nullptr}}};
  EXPECT_EQ(*write_tool_json(v), R"({"alpha":"a\/b","list":[1.5,"x",null],"ok":true,"zeta":1})");
}

TEST(ToolJson, FailureHasErrorThenOk) {
  // error comes before ok because keys are sorted.
  EXPECT_EQ(tool_failure_json("Choose an action."), R"({"error":"Choose an action.","ok":false})");
}

TEST(ToolJson, NonAsciiStaysUtf8AndControlsAreEscaped) {
  Json v = {{"t", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\n\"\\\x01"}};
  EXPECT_EQ(*write_tool_json(v), "{\"t\":\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\\n\\\"\\\\\\u0001\"}");
}

TEST(ToolJson, WholeDoublesPrintAsIntegers) {
  EXPECT_EQ(*write_tool_json(Json{{"w", 1366.0}, {"r", 0.75}}), R"({"r":0.75,"w":1366})");
}

TEST(ToolJson, InvalidUtf8OrNonFiniteFallsBack) {
  EXPECT_FALSE(write_tool_json(Json{{"t", std::string("\xC3\x28")}}));
  EXPECT_FALSE(write_tool_json(Json{{"n", std::nan("")}}));
  EXPECT_EQ(tool_json_or(Json{{"t", std::string("\xFF")}}, R"({"ok":false})"), R"({"ok":false})");
}

}  // namespace
}  // namespace vesk

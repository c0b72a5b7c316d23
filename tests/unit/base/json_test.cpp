/*
 * Checks parse_json. Nesting depth is bounded by kMaxJsonDepth or by a bound the caller gives.
 * Parsed values are compared whole and printed compactly. Anything other than a single value with
 * surrounding whitespace is rejected.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// For example, arrays(3) gives "[[[]]]", which is depth 3.
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// objects(2) gives {"k":{"k":1}}, with each level holding the next under key k.
std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Full-depth arrays inside one object fail, so arrays and objects add to the same depth. Siblings
// do not add together, and brackets inside a string are plain text.
TEST(ParseJson, NestingIsBoundedForArraysObjectsAndMixes) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"arrays at the limit", arrays(kMaxJsonDepth), true},
      {"arrays one past", arrays(kMaxJsonDepth + 1), false},
      {"objects at the limit", objects(kMaxJsonDepth), true},
      {"objects one past", objects(kMaxJsonDepth + 1), false},
      {"array in objects one past", "{\"a\":" + arrays(kMaxJsonDepth) + "}", false},
      {"a million levels", arrays(1'000'000), false},
      {"siblings do not add up", "[" + arrays(kMaxJsonDepth - 1) + "," + arrays(kMaxJsonDepth - 1) + "]", true},
      {"brackets inside a string do not count", "[\"" + arrays(1000) + "\"]", true},
      {"scalars", "\"text\"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parses) << c.name;
  }
}

TEST(ParseJson, ACallerMayAskForAShallowerBound) {
  EXPECT_TRUE(parse_json(R"({"a": "b"})", 1));
  EXPECT_FALSE(parse_json(R"({"a": ["b"]})", 1));
  // With bound 0 even an empty array is too deep, while a scalar has depth 0.
  EXPECT_FALSE(parse_json("[]", 0));
  EXPECT_TRUE(parse_json("7", 0));
}

TEST(ParseJson, ParsedValuesAreWhole) {
  auto value = parse_json(R"({"b": [1, 2.5, true, null], "a": {"x": "y"}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, (Json{{"a", {{"x", "y"}}}, {"b", {1, 2.5, true, nullptr}}}));
  // Keys come back sorted even though the input listed b before a.
  EXPECT_EQ(compact_json(*value), R"({"a":{"x":"y"},"b":[1,2.5,true,null]})");
}

TEST(ParseJson, OnlyOneValueAndNothingAfterIt) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and what follows it. A plain literal would end at the NUL.
  const std::string refused[] = {
      "{\"a\":1}\0trailing"s, "{\"a\":1}\0"s, "{\"a\":1} x", "{\"a\":1}{}", "", "{\"a\":", "[1,]", "{'a':1}",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(parse_json(text)) << ::testing::PrintToString(text);
  }
  EXPECT_TRUE(parse_json(" {\"a\":1}\n"));
}

}  // namespace
}  // namespace vesk

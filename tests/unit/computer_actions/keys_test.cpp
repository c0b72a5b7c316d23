// Key names and the parsing of key combinations.
#include <gtest/gtest.h>

#include <optional>

#include "computer/keys.h"
#include "platform/input.h"

namespace vesk::computer {
namespace {

namespace mod = platform::modifier;

// The table is pinned twice, by its exact size and by sampled codes, so an added or dropped alias
// fails here even when every sample still maps.
TEST(Keys, TableHoldsTheSeventyThreeNamesWithTheirCodes) {
  const auto& keys = named();
  EXPECT_EQ(keys.size(), 73u);
  // Aliases share a code (return and enter, escape and esc, delete and backspace), and letter
  // codes do not follow the alphabet (a is 0, c is 8, z is 6), so each row pins one exact mapping.
  const struct {
    const char* name;
    std::uint16_t code;
  } samples[] = {
      {"return", 36}, {"enter", 36}, {"tab", 48},      {"space", 49},   {"escape", 53},   {"esc", 53},
      {"delete", 51}, {"backspace", 51}, {"forwarddelete", 117}, {"up", 126}, {"down", 125}, {"left", 123},
      {"right", 124}, {"home", 115}, {"end", 119},     {"pageup", 116}, {"pagedown", 121}, {"f1", 122},
      {"f5", 96},     {"f10", 109},  {"f12", 111},     {"a", 0},        {"c", 8},         {"q", 12},
      {"z", 6},       {"0", 29},     {"5", 23},        {"9", 25},       {"-", 27},        {"=", 24},
      {",", 43},      {".", 47},     {"/", 44},        {";", 41},       {"[", 33},        {"]", 30},
  };
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const auto it = keys.find(s.name);
    ASSERT_NE(it, keys.end());
    EXPECT_EQ(it->second, s.code);
  }
  // Lookup is exact and case-sensitive: "Return" is absent though "return" is present, and "+" has
  // no entry, so it can never be a key name.
  for (const char* missing : {"+", "'", "\\", "`", "f13", "plus", "Return"}) EXPECT_FALSE(keys.contains(missing)) << missing;
}

// Each part between "+" signs is trimmed of spaces and tabs and lower-cased. Modifiers may repeat
// or use synonyms and are ORed together, and exactly one key must remain, in any position. Empty
// parts are skipped, as in "++cmd++/". A part that is only blanks ("cmd+ +a"), an inner space
// ("cmd c"), an unknown name, two keys (even the same key twice) or no key at all rejects the
// whole text.
TEST(Keys, CombinationsParse) {
  const struct {
    const char* text;
    std::optional<KeyCombo> expected;
  } cases[] = {
      {"return", KeyCombo{36, 0}},
      {"RETURN", KeyCombo{36, 0}},
      {"cmd+c", KeyCombo{8, mod::command}},
      {"CMD+C", KeyCombo{8, mod::command}},
      {"c + cmd", KeyCombo{8, mod::command}},
      {"\tcommand\t+ shift +k", KeyCombo{40, mod::command | mod::shift}},
      {"opt+option+alt+f4", KeyCombo{118, mod::option}},
      {"ctrl+control+shift+cmd+alt+left", KeyCombo{123, mod::all}},
      {"++cmd++/", KeyCombo{44, mod::command}},
      {"-", KeyCombo{27, 0}},
      // The Kelvin sign lower-cases to "k".
      {"cmd+\xE2\x84\xAA", KeyCombo{40, mod::command}},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"shift", std::nullopt},
      {"cmd+shift", std::nullopt},
      {"cmd+", std::nullopt},
      {"a+b", std::nullopt},
      {"cmd+a+a", std::nullopt},
      {"cmd+ +a", std::nullopt},
      {"cmd+super", std::nullopt},
      {"cmd c", std::nullopt},
      {"page up", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(combo(c.text), c.expected);
  }
}

}  // namespace
}  // namespace vesk::computer

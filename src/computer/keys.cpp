/*
 * Turns key-combination text into a key code and modifier flags. The text is lower-cased in full
 * Unicode and split on "+". Each piece is then trimmed and read as either a modifier word or one
 * of the names in a table that is built once. A combination is rejected unless exactly one key
 * name appears.
 */
#include "computer/keys.h"

#include <unicode/unistr.h>

#include <vector>

#include "platform/input.h"

namespace vesk::computer {

namespace {

// Each name maps to one code; emplace keeps the first entry for a name, and no name below repeats
// one above.
std::map<std::string, std::uint16_t, std::less<>> build_named() {
  std::map<std::string, std::uint16_t, std::less<>> keys = {
      {"return", 36},   {"enter", 36},    {"tab", 48},      {"space", 49},    {"escape", 53},
      {"esc", 53},      {"delete", 51},   {"backspace", 51}, {"forwarddelete", 117},
      {"up", 126},      {"down", 125},    {"left", 123},    {"right", 124},   {"home", 115},
      {"end", 119},     {"pageup", 116},  {"pagedown", 121},
      {"-", 27},        {"=", 24},        {",", 43},        {".", 47},        {"/", 44},
      {";", 41},        {"[", 33},        {"]", 30},
  };
  // Position i holds the code for "f" followed by i + 1, so "f1" is the first entry and "f12" the
  // last.
  const std::uint16_t function_keys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
  for (int i = 0; i < 12; ++i) keys.emplace("f" + std::to_string(i + 1), function_keys[i]);
  // Position i holds the code for the letter 'a' + i, so "a" is first and "z" is last.
  const std::uint16_t letters[] = {0,  11, 8,  2,  14, 3,  5, 4,  34, 38, 40, 37, 46,
                                   45, 31, 35, 12, 15, 1,  17, 32, 9, 13, 7,  16, 6};
  for (int i = 0; i < 26; ++i) keys.emplace(std::string(1, char('a' + i)), letters[i]);
  // Position i holds the code for the digit '0' + i.
  const std::uint16_t digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  for (int i = 0; i < 10; ++i) keys.emplace(std::string(1, char('0' + i)), digits[i]);
  return keys;
}

// Several spellings share one flag, so "opt", "option" and "alt" all give the option mask.
std::optional<std::uint64_t> modifier_flag(std::string_view word) {
  if (word == "cmd" || word == "command") return platform::modifier::command;
  if (word == "shift") return platform::modifier::shift;
  if (word == "option" || word == "opt" || word == "alt") return platform::modifier::option;
  if (word == "ctrl" || word == "control") return platform::modifier::control;
  return std::nullopt;
}

// Full Unicode lower-casing, so that for instance the Kelvin sign reads as "k".
std::string lower(std::string_view text) {
  std::string out;
  // ICU works in UTF-16, so the text goes through a UnicodeString and back to UTF-8; the size is
  // narrowed to int32_t for ICU.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// Only spaces and tabs are removed, so " cmd + c " reads the same as "cmd+c".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The table is built on the first call and then shared by every later call; initialising a
// function-local static this way is thread-safe.
const std::map<std::string, std::uint16_t, std::less<>>& named() {
  static const auto keys = build_named();
  return keys;
}

std::optional<KeyCombo> combo(std::string_view text) {
  // Lower-casing comes before splitting, so "Cmd+Shift+T" becomes "cmd+shift+t" and matches the
  // lower-case names.
  const std::string lowered = lower(text);
  std::vector<std::string_view> pieces;
  std::string_view rest = lowered;
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view piece = rest.substr(0, plus);
    // Empty pieces are skipped, so "cmd++c" yields "cmd" and "c". A "+" key therefore cannot be
    // named, and "cmd+" has no key and fails.
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }

  std::optional<std::uint16_t> code;
  std::uint64_t flags = 0;
  for (std::string_view raw : pieces) {
    // Trimming happens after the empty check, so a piece of only blanks trims to "" and fails the
    // table lookup below.
    const std::string_view piece = trim_blanks(raw);
    if (auto flag = modifier_flag(piece)) {
      // A repeated modifier only sets the same bit again.
      flags |= *flag;
      continue;
    }
    const auto key = named().find(piece);
    // A second key name fails the whole combination, as does any word that is neither a modifier
    // nor a name: "cmd+c+v" gives nullopt.
    if (key == named().end() || code) return std::nullopt;
    code = key->second;
  }
  // Modifiers with no key, as in "cmd+shift", give nullopt.
  if (!code) return std::nullopt;
  return KeyCombo{*code, flags};
}

}  // namespace vesk::computer

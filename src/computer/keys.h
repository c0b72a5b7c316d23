#pragma once
// Key names and key combinations of the "key" action: one key name,
// optionally with modifier words, joined by "+" ("return", "cmd+c").
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::computer {

struct KeyCombo {
  std::uint16_t code = 0;   // ANSI virtual key code
  std::uint64_t flags = 0;  // platform::modifier masks
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// The 73 key names (lower case) and their key codes.
const std::map<std::string, std::uint16_t, std::less<>>& named();

// Parses a key combination; nullopt unless it holds exactly one key name and
// nothing but modifier words besides.
std::optional<KeyCombo> combo(std::string_view text);

}  // namespace vesk::computer

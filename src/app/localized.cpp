/*
 * Picks the language table and looks up person-facing strings keyed by their English text.
 * preferred_languages picks the list, choose_table maps it to "en" or "zh-Hans", and the Strings
 * constructor loads that table's JSON file. Lookups fall back to the key itself.
 */
#include "app/localized.h"

#include "bridge/settings.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/text.h"

namespace vesk::app {

std::vector<std::string> preferred_languages(const bridge::Settings& settings, std::vector<std::string> desktop) {
  if (auto stored = settings.get_array(bridge::keys::kLanguages)) {
    std::vector<std::string> langs;
    for (const auto& l : *stored) {
      if (l.is_string()) langs.push_back(l.get<std::string>());
    }
    // The stored list counts only when every element is a string; a single non-string entry falls
    // back to the desktop's list. An empty stored array is kept, and choose_table turns it into
    // "en".
    if (langs.size() == stored->size()) return langs;
  }
  return desktop;
}

std::string choose_table(const std::vector<std::string>& preferred_languages) {
  for (const auto& entry : preferred_languages) {
    std::string lower = ascii_lower(entry);
    // Only the lowercased part before the first "-" or "_" counts: "zh_TW" and "ZH-Hant" both give
    // "zh", so every Chinese variant maps to zh-Hans. Entries in other languages are skipped until
    // English or Chinese appears.
    std::string first = lower.substr(0, lower.find_first_of("-_"));
    if (first == "zh") return "zh-Hans";
    if (first == "en") return "en";
  }
  return "en";
}

Strings::Strings(const std::filesystem::path& dir, const std::vector<std::string>& preferred_languages)
    : table_(choose_table(preferred_languages)) {
  // table_ is set before the file is read, so table() names the chosen table even when loading
  // fails.
  std::ifstream in(dir / (table_ + ".json"), std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto table = parse_json(buffer.str());
  if (!table || !table->is_object()) return;
  for (const auto& [key, value] : table->items()) {
    // Non-string values are dropped, so their keys answer themselves.
    if (value.is_string()) entries_.emplace(key, value.get<std::string>());
  }
}

std::string Strings::operator()(std::string_view key) const {
  // The std::less<> comparator lets find take the string_view without building a string.
  if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  return std::string(key);
}

}  // namespace vesk::app

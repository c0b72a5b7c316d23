#pragma once
// The string lookup for every person-facing text. The English text is the
// key; the table ("en" or "zh-Hans") follows the preferred languages.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::bridge {
class Settings;
}

namespace vesk::app {

// The languages the app runs in: the list chosen in the app's settings
// ("AppleLanguages") when it is a list of strings, otherwise the desktop's.
std::vector<std::string> preferred_languages(const bridge::Settings& settings, std::vector<std::string> desktop);

// "zh-Hans" when the first entry of the list that is English or Chinese is
// Chinese; otherwise "en".
std::string choose_table(const std::vector<std::string>& preferred_languages);

class Strings {
 public:
  Strings() = default;
  // Loads <dir>/<table>.json; a missing or unreadable table leaves every key
  // answering itself.
  Strings(const std::filesystem::path& dir, const std::vector<std::string>& preferred_languages);

  std::string operator()(std::string_view key) const;
  const std::string& table() const { return table_; }

 private:
  std::string table_ = "en";
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace vesk::app

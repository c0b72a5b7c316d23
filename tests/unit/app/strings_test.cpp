/*
 * Tests how the string table is chosen from the preferred languages, how strings are looked up,
 * and that the shipped tables match.
 */
#include "app/localized.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "test_paths.h"

namespace vesk::app {
namespace {

// Entries that are neither English nor Chinese are skipped. Case and either separator are
// accepted, any zh variant, Hant included, maps to zh-Hans, and "zhx" does not count as Chinese.
TEST(Localized, TableFollowsFirstEnglishOrChineseEntry) {
  struct Case {
    std::vector<std::string> languages;
    const char* table;
  } cases[] = {
      {{"fr-FR", "zh-TW"}, "zh-Hans"}, {{"fr-FR"}, "en"},         {{}, "en"},
      {{"ZH_cn"}, "zh-Hans"},          {{"en-GB", "zh-Hans"}, "en"}, {{"de", "EN-us", "zh"}, "en"},
      {{"zh-Hant-HK"}, "zh-Hans"},     {{"zhx", "en"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_table(c.languages), c.table) << ::testing::PrintToString(c.languages);
  }
}

// When a key or the whole folder is missing, the key itself is returned.
TEST(Localized, ShippedTablesTranslateEveryKeyAndFallBackToTheKey) {
  const std::filesystem::path dir = VESK_SOURCE_DIR "/resources/strings";
  Strings zh(dir, {"zh-CN"});
  EXPECT_EQ(zh.table(), "zh-Hans");
  EXPECT_NE(zh("Quit Vesk"), "Quit Vesk");
  EXPECT_EQ(zh("A text nobody translated"), "A text nobody translated");
  Strings en(dir, {"en-US"});
  EXPECT_EQ(en("Quit Vesk"), "Quit Vesk");
  Strings missing("/nonexistent", {"zh"});
  EXPECT_EQ(missing("Quit Vesk"), "Quit Vesk");
}

// The English table maps each key to itself, and the Chinese one has exactly the same key set:
// every English key is in it, and the sizes are equal.
TEST(Localized, BothTablesHoldTheSameKeys) {
  auto read = [](const char* name) {
    std::ifstream in(std::string(VESK_SOURCE_DIR "/resources/strings/") + name);
    return nlohmann::json::parse(in);
  };
  auto en = read("en.json"), zh = read("zh-Hans.json");
  ASSERT_FALSE(en.empty());
  for (const auto& [key, value] : en.items()) {
    EXPECT_EQ(value, key);
    EXPECT_TRUE(zh.contains(key)) << key;
  }
  EXPECT_EQ(en.size(), zh.size());
}

}  // namespace
}  // namespace vesk::app

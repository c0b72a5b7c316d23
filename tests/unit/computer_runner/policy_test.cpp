// The computer-use keys as the tools and the settings page read them.
#include "computer/policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vesk::computer {
namespace {

namespace keys = bridge::keys;

// With nothing stored the policy is "ask". Matching is exact and case-sensitive, so "ALLOW", an
// unknown word and a non-string such as 7 all fall back to "ask".
TEST(Policy, IsOneOfThreeExactWords) {
  bridge::Settings fresh;
  EXPECT_EQ(policy(fresh), "ask");
  struct Case {
    Json stored;
    const char* expected;
  } cases[] = {
      {"allow", "allow"}, {"deny", "deny"}, {"ask", "ask"}, {"ALLOW", "ask"}, {"sometimes", "ask"}, {7, "ask"}};
  for (const auto& c : cases) {
    bridge::Settings s;
    s.set(keys::kPolicy, c.stored);
    EXPECT_EQ(policy(s), c.expected) << c.stored.dump();
  }
}

// A relative path is dropped and the absolute ones keep their order. A non-string entry such as 3
// empties the whole list instead.
TEST(Policy, BlockedListsKeepValidEntriesInOrderOrNothing) {
  bridge::Settings s;
  s.set(keys::kBlockedFolders, Json::array({"/home/a/Private", "relative/path", "/srv"}));
  EXPECT_EQ(blocked_folders(s), (std::vector<std::string>{"/home/a/Private", "/srv"}));
  s.set(keys::kBlockedFolders, Json::array({"/ok", 3}));
  EXPECT_TRUE(blocked_folders(s).empty());

  // An app entry without a name is dropped and an extra key is ignored, so two of the three
  // entries survive in their stored order.
  s.set(keys::kBlockedApps, Json::array({Json{{"id", "b.desktop"}, {"name", "B"}}, Json{{"id", "only-id"}},
                                         Json{{"id", "a.desktop"}, {"name", "A"}, {"extra", "x"}}}));
  EXPECT_EQ(blocked_apps(s), (std::vector<BlockedApp>{{"b.desktop", "B"}, {"a.desktop", "A"}}));
  // A non-string id, or an entry that is not an object, empties the whole app list, unlike a
  // missing name.
  s.set(keys::kBlockedApps, Json::array({Json{{"id", "b"}, {"name", "B"}}, Json{{"id", 1}, {"name", "x"}}}));
  EXPECT_TRUE(blocked_apps(s).empty());
  s.set(keys::kBlockedApps, Json::array({Json{{"id", "b"}, {"name", "B"}}, "string"}));
  EXPECT_TRUE(blocked_apps(s).empty());
}

TEST(Policy, ARunSeesTheCleanedSettings) {
  bridge::Settings s;
  // Empty settings give exactly the default RunSettings.
  EXPECT_EQ(run_settings(s), RunSettings{});

  s.set(keys::kPolicy, "deny");
  s.set(keys::kKeepAwake, true);
  s.set(keys::kBlockedApps, Json::array({Json{{"id", "b.desktop"}, {"name", "B"}}, Json{{"name", "no id"}},
                                         Json{{"id", "a.desktop"}, {"name", "A"}}}));
  s.set(keys::kBlockedFolders, Json::array({"/srv", "relative"}));
  // The run gets app ids only, sorted: "b.desktop" is stored before "a.desktop" but comes out
  // after it. The entry without an id and the relative folder are dropped.
  EXPECT_EQ(run_settings(s), (RunSettings{.policy = "deny",
                                .blocked = {"a.desktop", "b.desktop"},
                                .blocked_folders = {"/srv"},
                                .keep_awake = true}));
}

}  // namespace
}  // namespace vesk::computer

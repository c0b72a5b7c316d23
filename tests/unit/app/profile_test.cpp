/*
 * Tests how the profile option is read from the arguments and how a profile name maps to its
 * folder name.
 */
#include "app/profile.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::app {
namespace {

// A valid name is 1 to 32 lowercase letters, digits or hyphens, so "Work", "a_b" and 33 characters
// fail. A value starting with "--" is never taken, though "-w" is. Only the first option counts,
// even when its value is invalid.
TEST(Profile, FirstOptionWithAValidValueOnly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> profile;
  } cases[] = {
      {{"--vesk-profile", "work"}, "work"},
      {{"--vesk-profile", "team-2"}, "team-2"},
      {{"--vesk-profile", "Work"}, std::nullopt},
      {{"--vesk-profile", std::string(32, 'a')}, std::string(32, 'a')},
      {{"--vesk-profile", std::string(33, 'a')}, std::nullopt},
      {{"--vesk-profile", ""}, std::nullopt},
      {{"--vesk-profile", "a_b"}, std::nullopt},
      {{"--automation", "--vesk-profile"}, std::nullopt},
      // An option after it is never taken for the name, though it would fit.
      {{"--vesk-profile", "--automation"}, std::nullopt},
      {{"--vesk-profile", "--automation", "work"}, std::nullopt},
      {{"--vesk-profile", "--"}, std::nullopt},
      {{"--vesk-profile", "-w"}, "-w"},
      {{"--vesk-profile", "BAD", "--vesk-profile", "good"}, std::nullopt},
      {{"--vesk-profile", "one", "--vesk-profile", "two"}, "one"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_profile(c.args), c.profile) << ::testing::PrintToString(c.args);
  }
}

// The folder name is 32 characters long, the same on every call for one name, and different for
// different names.
TEST(Profile, IdentifierIsTheDigestPrefixAndStable) {
  EXPECT_EQ(profile_identifier("work"), profile_identifier("work"));
  EXPECT_EQ(profile_folder_name("work"), "a2d760f82b38b92bd67c1c9d3c571403");
  EXPECT_NE(profile_folder_name("work"), profile_folder_name("home"));
  EXPECT_EQ(profile_folder_name("work").size(), 32u);
  // The digest of the bare prefix, computed with sha256sum.
  EXPECT_EQ(profile_folder_name(""), "d98aed8b4cad8ca27845868602383283");
}

}  // namespace
}  // namespace vesk::app

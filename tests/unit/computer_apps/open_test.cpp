/*
 * Covers open(ctx, target) for its three kinds of target: http or https addresses in any letter
 * case, absolute file paths, and app names looked up in h.apps.folders. The target is trimmed
 * first. Relative or tilde paths, other schemes, blank text and text over 2048 characters all get
 * one fixed request. Any other text is taken as an app name and fails with that name quoted.
 * Harness::open_target runs the task on the manual loop, and each test then reads what h.apps
 * recorded.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::computer {
namespace {

using platform::DesktopEntry;

// This one text answers every target that names nothing openable.
constexpr std::string_view kNameSomething = "Name an app, a web address or a file path.";

struct RefusedCase {
  std::string target;
  std::string message;
};

// Each case builds a fresh Harness, so the recorded URIs, files and launches start empty.
TEST(OpenTarget, RefusesWhatNamesNothingItCanOpen) {
  // No-break and ideographic spaces trim away like ASCII blanks, and 2049 characters is one past
  // the limit. Schemes other than http and https are refused outright, while a bare host or a
  // mailto: text falls through to the app lookup.
  const std::vector<RefusedCase> cases = {
      {"", std::string(kNameSomething)},
      {" \t\n\r ", std::string(kNameSomething)},
      {"\u00a0\u3000", std::string(kNameSomething)},
      {std::string(2049, 'a'), std::string(kNameSomething)},
      {"~/Documents/report.pdf", std::string(kNameSomething)},
      {"Documents/report.pdf", std::string(kNameSomething)},
      {"ftp://files.example.com/a", std::string(kNameSomething)},
      {"file:///etc/hostname", std::string(kNameSomething)},
      // Host name without a scheme: an app name.
      {"example.com", "No app named example.com was found on this Mac."},
      {"mailto:someone@example.com", "No app named mailto:someone@example.com was found on this Mac."},
      // The text as written, trimmed, suffix kept.
      {"  Nothing Here.APP \n", "No app named Nothing Here.APP was found on this Mac."},
      {".app", "No app named .app was found on this Mac."},
  };
  for (const auto& c : cases) {
    Harness h;
    auto out = h.open_target(c.target);
    EXPECT_FALSE(out.ok) << c.target;
    EXPECT_EQ(out.text, failure_text(c.message)) << c.target;
    // No refused target may reach any of the three ways of opening.
    EXPECT_TRUE(h.apps.opened_uris.empty() && h.apps.opened_files.empty() && h.apps.launched.empty()) << c.target;
  }
}

// The limit counts characters: 2048 two-byte letters make 4096 bytes, yet they still reach the app
// lookup.
TEST(OpenTarget, LongestTargetCountsCharactersNotBytes) {
  Harness h;
  // 2048 characters of two bytes each is still a name.
  std::string name;
  for (int i = 0; i < 2048; ++i) name += "\u00e9";
  EXPECT_EQ(h.open_target(name).text, failure_text("No app named " + name + " was found on this Mac."));
}

TEST(OpenTarget, OpensWebAddressesOfEitherSchemeInAnyCase) {
  // The reply and opened_uris keep the address exactly as written, scheme case included, with only
  // the outer blanks trimmed.
  for (std::string address : {"https://example.com/a?b=c", "HTTP://Example.com", "hTtPs://example.com/"}) {
    Harness h;
    auto out = h.open_target("  " + address + "\n");
    EXPECT_TRUE(out.ok) << address;
    EXPECT_EQ(Json::parse(out.text), (Json{{"ok", true}, {"opened", address}}));
    EXPECT_EQ(h.apps.opened_uris, std::vector<std::string>{address});
  }
}

TEST(OpenTarget, AddressThatCannotBeOpened) {
  Harness h;
  h.apps.open_succeeds = false;
  // Blocking "/" would refuse every file path, so reaching the open-failure text shows that
  // addresses skip the folder check.
  h.ctx.settings.blocked_folders = {"/"};  // no block applies to web addresses
  EXPECT_EQ(h.open_target("https://example.com").text, failure_text("The address could not be opened."));
}

class OpenApp : public ::testing::Test {
 protected:
  void SetUp() override {
    h.apps.folders = {
        {"/home/p/.local/share/applications",
         {DesktopEntry{"shadowed.desktop", "Shadowed", "/home/p/.local/share/applications/shadowed.desktop", true}}},
        {"/usr/local/share/applications",
         {DesktopEntry{"org.example.Editor.desktop", "Text Editor", "/usr/local/share/applications/org.example.Editor.desktop"},
          DesktopEntry{"calc.desktop", "Numbers", "/usr/local/share/applications/calc.desktop"},
          DesktopEntry{"zeta.desktop", "Calc", "/usr/local/share/applications/zeta.desktop"}}},
        {"/usr/share/applications",
         {DesktopEntry{"editor.desktop", "Text Editor", "/usr/share/applications/editor.desktop"},
          DesktopEntry{"shadowed.desktop", "Shadowed", "/usr/share/applications/shadowed.desktop"},
          DesktopEntry{"viewer.desktop", "Image Viewer", "/usr/share/applications/viewer.desktop"}}},
    };
  }
  Harness h;
};

TEST_F(OpenApp, FindsByNameOrFileNameInFolderOrder) {
  struct Case {
    std::string target;
    std::string opened;
    std::string launched;
  };
  // Matching ignores case and a trailing ".app", which is dropped from "opened" while the written
  // case is kept. "calc" picks zeta.desktop, named Calc, over calc.desktop. A file name matches
  // with or without ".desktop".
  const std::vector<Case> cases = {
      // The earlier folder wins over a later one with the same name.
      {"Text Editor", "Text Editor", "/usr/local/share/applications/org.example.Editor.desktop"},
      {"text editor.APP", "text editor", "/usr/local/share/applications/org.example.Editor.desktop"},
      // An entry's Name counts before another entry's file name.
      {"calc", "calc", "/usr/local/share/applications/zeta.desktop"},
      {"numbers.app", "numbers", "/usr/local/share/applications/calc.desktop"},
      {"org.example.editor", "org.example.editor", "/usr/local/share/applications/org.example.Editor.desktop"},
      {"IMAGE VIEWER", "IMAGE VIEWER", "/usr/share/applications/viewer.desktop"},
      {"viewer.desktop", "viewer.desktop", "/usr/share/applications/viewer.desktop"},
  };
  for (const auto& c : cases) {
    // hh refers to the fixture's single Harness, so launched is cleared by hand between cases.
    Harness& hh = h;
    hh.apps.launched.clear();
    auto out = hh.open_target(c.target);
    EXPECT_TRUE(out.ok) << c.target << ": " << out.text;
    EXPECT_EQ(Json::parse(out.text), (Json{{"ok", true}, {"opened", c.opened}})) << c.target;
    EXPECT_EQ(hh.apps.launched, std::vector<std::string>{c.launched}) << c.target;
  }
}

// The entry marked true in the first folder hides the visible one with the same id in the later
// folder, so no app named Shadowed is found.
TEST_F(OpenApp, HiddenEntryShadowsTheSameIdInLaterFolders) {
  EXPECT_EQ(h.open_target("Shadowed").text, failure_text("No app named Shadowed was found on this Mac."));
  EXPECT_TRUE(h.apps.launched.empty());
}

TEST_F(OpenApp, BlockedAppIsNotLaunched) {
  // The name finds the entry first, and its desktop id is then refused.
  h.ctx.settings.blocked = {"org.example.Editor.desktop"};
  EXPECT_EQ(h.open_target("Text Editor.app").text, failure_text("The person blocked this app for their assistant."));
  EXPECT_TRUE(h.apps.launched.empty());
}

TEST_F(OpenApp, LaunchFailure) {
  h.apps.launch_succeeds = false;
  EXPECT_EQ(h.open_target("Image Viewer").text, failure_text("The app could not be opened."));
  // The launch was attempted exactly once, even though it failed.
  EXPECT_EQ(h.apps.launched.size(), 1u);
}

TEST_F(OpenApp, WaitsForTheLaunchToFinish) {
  // open returns while the launch is still pending, and only running the loop completes it.
  auto task = open(h.ctx, "Image Viewer");
  EXPECT_FALSE(task.done());
  h.loop.run_until_idle();
  ASSERT_TRUE(task.done());
  EXPECT_TRUE(task.result().ok);
}

}  // namespace
}  // namespace vesk::computer

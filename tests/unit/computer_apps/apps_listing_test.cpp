/*
 * Checks the JSON that apps(ctx) builds from h.apps. App names keep their listed order, and the
 * frontmost app is given by name. The windows of every app are merged into one list ordered by
 * depth, 0 first, and capped at forty. A blocked desktop id removes an app from every field,
 * frontmost_app included. With nothing running, the reply still carries empty arrays and an empty
 * name.
 */
#include <gtest/gtest.h>

#include "computer/tools.h"
#include "harness.h"

namespace vesk::computer {
namespace {

using platform::AppWindow;
using platform::RunningApp;

TEST(AppsListing, ListsAppsInOrderAndMergesWindowsFrontToBack) {
  Harness h;
  // Alpha's untitled window becomes an entry without "title". The app with neither id nor name
  // lends its window an empty "app". Gamma, with no windows, still appears in "apps".
  h.apps.apps = {
      RunningApp{10, "org.example.Alpha.desktop", "Alpha", {AppWindow{"Inbox / Mail", 0}, AppWindow{"", 2}}},
      RunningApp{20, "beta.desktop", "Beta", {AppWindow{"Notes", 1}, AppWindow{"Draft", 3}}},
      // Known only by its windows' class: no desktop entry, no name.
      RunningApp{30, "", "", {AppWindow{"Loose", 4}}},
      // All its windows minimised: listed as an app, no windows.
      RunningApp{40, "gamma.desktop", "Gamma", {}},
  };
  h.apps.front = RunningApp{20, "beta.desktop", "Beta", {}};

  auto out = apps(h.ctx);

  EXPECT_TRUE(out.ok);
  EXPECT_FALSE(out.image);
  // Windows interleave across apps by depths 0 to 4. The nameless app is left out of "apps" but
  // keeps its window, and "/" in a title is written escaped as "\/".
  EXPECT_EQ(out.text,
            R"({"apps":["Alpha","Beta","Gamma"],"frontmost_app":"Beta","ok":true,"windows":[)"
            R"({"app":"Alpha","title":"Inbox \/ Mail"},{"app":"Beta","title":"Notes"},{"app":"Alpha"},)"
            R"({"app":"Beta","title":"Draft"},{"app":"","title":"Loose"}]})");
}

TEST(AppsListing, BlockedAppIsLeftOutEverywhere) {
  Harness h;
  h.apps.apps = {
      RunningApp{10, "secret.desktop", "Secret", {AppWindow{"Private", 0}}},
      RunningApp{20, "open.desktop", "Open", {AppWindow{"Public", 1}}},
      RunningApp{30, "", "NoEntry", {AppWindow{"Kept", 2}}},
  };
  h.apps.front = RunningApp{10, "secret.desktop", "Secret", {}};
  h.ctx.settings.blocked = {"secret.desktop"};

  auto json = Json::parse(apps(h.ctx).text);

  // Blocking matches desktop ids only, so NoEntry, which has an empty id, stays in both lists.
  EXPECT_EQ(json["apps"], (Json{"Open", "NoEntry"}));
  EXPECT_EQ(json["frontmost_app"], "");
  EXPECT_EQ(json["windows"], (Json{{{"app", "Open"}, {"title", "Public"}}, {{"app", "NoEntry"}, {"title", "Kept"}}}));
}

TEST(AppsListing, KeepsTheFrontmostFortyWindows) {
  Harness h;
  RunningApp a{10, "a.desktop", "A", {}};
  RunningApp b{20, "b.desktop", "B", {}};
  // 50 windows, alternating between the apps and listed per app back to front
  // so the order has to come from the depth.
  for (int depth = 49; depth >= 0; --depth) {
    (depth % 2 ? b : a).windows.push_back(AppWindow{"w" + std::to_string(depth), depth});
  }
  h.apps.apps = {a, b};

  // Depths 0 to 49 put the even ones on A and the odd ones on B, each app listing its windows
  // deepest first. Only depths 0 to 39 survive, sorted frontmost first.
  auto windows = Json::parse(apps(h.ctx).text)["windows"];

  ASSERT_EQ(windows.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(windows[i]["title"], "w" + std::to_string(i));
    EXPECT_EQ(windows[i]["app"], i % 2 ? "B" : "A");
  }
}

TEST(AppsListing, NothingRunningAndNoFrontmost) {
  Harness h;
  EXPECT_EQ(apps(h.ctx).text, R"({"apps":[],"frontmost_app":"","ok":true,"windows":[]})");
}

}  // namespace
}  // namespace vesk::computer

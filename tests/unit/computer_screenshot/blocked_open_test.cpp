// Desktops that cannot paint over single windows: the screenshot is refused
// while a blocked app has any window, and no pixel of it is ever sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace vesk::computer {
namespace {

constexpr const char* kBlockedAppOpen =
    "An app the person blocked has a window open, and on this desktop it cannot be hidden from a screenshot, so "
    "no screenshot was taken. Ask the person to close that app's windows, then try again.";

const platform::RunningApp kSecretShown{31, "secret.desktop", "Secret", {{"Diary", 0}}};
// Minimised, or on another workspace: listed without windows on screen.
const platform::RunningApp kSecretHidden{31, "secret.desktop", "Secret", {}};
const platform::RunningApp kEditor{32, "editor.desktop", "Text Editor", {{"notes.txt", 1}}};
const platform::RunningApp kUnknown{33, "", "xclock", {{"", 2}}};

TEST(ScreenshotWithoutCutOuts, RefusedWhileABlockedAppHasAWindow) {
  struct Case {
    const char* why;
    bool cuts_out;
    std::vector<platform::RunningApp> running;
    std::set<std::string> blocked;
    bool refused;
  };
  const Case cases[] = {
      {"blocked app on screen", false, {kEditor, kSecretShown}, {"secret.desktop"}, true},
      {"blocked app minimised", false, {kSecretHidden, kEditor}, {"secret.desktop"}, true},
      {"blocked app not running", false, {kEditor, kUnknown}, {"secret.desktop"}, false},
      {"nothing blocked", false, {kEditor, kSecretShown}, {}, false},
      {"an app without an entry never matches a block", false, {kUnknown}, {""}, false},
      // Where windows can be painted over, the blocked app is cut out instead.
      {"desktop that cuts out", true, {kEditor, kSecretShown}, {"secret.desktop"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Harness h;
    h.show(1280, 800, 1280, 800, 0x336699);
    h.screen.cuts_out = c.cuts_out;
    h.apps.apps = c.running;
    h.ctx.settings.blocked = c.blocked;

    Output out = h.take();

    if (c.refused) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text, failure_text(kBlockedAppOpen));
      EXPECT_FALSE(out.image);
      // Refused before anything was captured.
      EXPECT_TRUE(h.screen.requests.empty());
      EXPECT_EQ(h.state.shot_size.width, 0);
    } else {
      EXPECT_TRUE(out.ok) << out.text;
      EXPECT_TRUE(out.image);
      EXPECT_EQ(h.screen.requests.size(), 1u);
    }
  }
}

TEST(ScreenshotWithoutCutOuts, AllowedAgainOnceTheBlockedAppHasNoWindow) {
  Harness h;
  h.show(1280, 800, 1280, 800, 0x336699);
  h.screen.cuts_out = false;
  h.ctx.settings.blocked = {"secret.desktop"};
  h.apps.apps = {kSecretShown, kEditor};

  EXPECT_EQ(h.take().text, failure_text(kBlockedAppOpen));

  h.apps.apps = {kEditor};
  Output out = h.take();
  ASSERT_TRUE(out.ok) << out.text;
  // Nothing was hidden, so there is nothing to note.
  EXPECT_FALSE(Json::parse(out.text).contains("note"));
  auto image = decode_image(out);
  ASSERT_TRUE(image);
  EXPECT_THAT(image->at(640, 400), NearRgb(0x33, 0x66, 0x99));

  // And refused again as soon as it opens a window.
  h.apps.apps = {kEditor, kSecretHidden};
  EXPECT_EQ(h.take().text, failure_text(kBlockedAppOpen));
}

TEST(ScreenshotWithoutCutOuts, APictureTakenWhileABlockedAppOpensIsThrownAway) {
  Harness h;
  h.screen.shown = platform::Displays{{{7, 1280, 800}}, 7};
  h.screen.cuts_out = false;
  h.ctx.settings.blocked = {"secret.desktop"};
  h.apps.apps = {kEditor};

  auto task = screenshot(h.ctx, Json::object());
  h.loop.run_until_idle();
  ASSERT_EQ(h.screen.requests.size(), 1u);
  ASSERT_FALSE(task.done());

  // The blocked app shows a window before the picture arrives; the picture
  // may hold it.
  h.apps.apps = {kSecretShown, kEditor};
  platform::Capture c;
  c.pixels = testing::solid_pixels(1280, 800, 0xff0000);
  h.screen.answer(std::move(c));
  h.loop.run_until_idle();

  ASSERT_TRUE(task.done());
  const Output out = task.result();
  EXPECT_EQ(out.text, failure_text(kBlockedAppOpen));
  EXPECT_FALSE(out.image);
  EXPECT_EQ(h.state.shot_size.width, 0);
}

}  // namespace
}  // namespace vesk::computer

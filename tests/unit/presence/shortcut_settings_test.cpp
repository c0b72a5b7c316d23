#include "presence/shortcut_settings.h"

#include <gtest/gtest.h>

namespace vesk::presence {
namespace {

TEST(ShortcutSettings, FreshInstallationHasQuickChatOnOptionSpaceOnly) {
  bridge::Settings s;
  EXPECT_EQ(shortcut(s, "quickChat"), (Shortcut{49, 2048}));
  EXPECT_EQ(shortcut(s, "dictationHold"), std::nullopt);
  EXPECT_EQ(shortcut(s, "dictationToggle"), std::nullopt);
  EXPECT_EQ(shortcut(s, "somethingElse"), std::nullopt);
}

TEST(ShortcutSettings, ReadKeyCodeWithModifiersOrZero) {
  bridge::Settings s;
  s.set("quickChat.keyCode", 40);
  EXPECT_EQ(shortcut(s, "quickChat"), (Shortcut{40, 0}));
  s.set("dictation.toggleKeyCode", 2);
  s.set("dictation.toggleModifiers", 256);
  EXPECT_EQ(shortcut(s, "dictationToggle"), (Shortcut{2, 256}));
  s.set("dictation.holdKeyCode", 99999999999LL);  // out of range never stops the app
  EXPECT_EQ(shortcut(s, "dictationHold"), (Shortcut{0, 0}));
  s.set("dictation.holdKeyCode", "12");  // a key code of the wrong type still counts as set
  EXPECT_EQ(shortcut(s, "dictationHold"), (Shortcut{0, 0}));
}

TEST(ShortcutSettings, ClearingRemovesBothKeysAndBringsTheFallbackBack) {
  bridge::Settings s;
  s.set("quickChat.keyCode", 40);
  s.set("quickChat.modifiers", 256);
  s.set("dictation.holdKeyCode", 3);
  EXPECT_TRUE(clear_shortcut(s, "quickChat"));
  EXPECT_FALSE(s.has("quickChat.keyCode"));
  EXPECT_FALSE(s.has("quickChat.modifiers"));
  EXPECT_EQ(shortcut(s, "quickChat"), (Shortcut{49, 2048}));
  EXPECT_TRUE(clear_shortcut(s, "dictationHold"));
  EXPECT_EQ(shortcut(s, "dictationHold"), std::nullopt);
  EXPECT_FALSE(clear_shortcut(s, "nope"));
}

}  // namespace
}  // namespace vesk::presence

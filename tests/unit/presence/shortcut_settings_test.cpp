/*
 * Tests the free functions that read, write and clear stored keyboard shortcuts in a Settings
 * object: each id maps to a key code setting and a modifiers setting, quickChat falls back to a
 * default combination when nothing is stored, and the other ids have none.
 */
#include "presence/shortcut_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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
  // A stored key code without modifiers reads as modifiers 0.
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
  // Clearing returns true for known ids, even one that had only a key code, and false for an
  // unknown id; quickChat then reads its fallback again.
  EXPECT_TRUE(clear_shortcut(s, "quickChat"));
  EXPECT_FALSE(s.has("quickChat.keyCode"));
  EXPECT_FALSE(s.has("quickChat.modifiers"));
  EXPECT_EQ(shortcut(s, "quickChat"), (Shortcut{49, 2048}));
  EXPECT_TRUE(clear_shortcut(s, "dictationHold"));
  EXPECT_EQ(shortcut(s, "dictationHold"), std::nullopt);
  EXPECT_FALSE(clear_shortcut(s, "nope"));
}

TEST(ShortcutSettings, WrittenAndClearedCombinationsSurviveARestart) {
  namespace fs = std::filesystem;
  // The directory name carries the process id so parallel runs do not share a file; it is removed
  // before and after the test.
  const fs::path dir = fs::temp_directory_path() / ("vesk-shortcuts-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "settings.json";
  {
    bridge::Settings s(file);
    EXPECT_TRUE(write_shortcut(s, "dictationToggle", Shortcut{2, 4608}));
    EXPECT_TRUE(write_shortcut(s, "quickChat", Shortcut{40, 256}));
    EXPECT_FALSE(write_shortcut(s, "nope", Shortcut{1, 256}));
    EXPECT_TRUE(clear_shortcut(s, "quickChat"));
  }
  bridge::Settings again(file);
  EXPECT_EQ(shortcut(again, "dictationToggle"), (Shortcut{2, 4608}));
  EXPECT_EQ(again.get_int("dictation.toggleModifiers"), 4608);
  // The cleared quickChat reads its fallback and leaves no modifiers key behind, and the refused
  // unknown id stored nothing.
  EXPECT_EQ(shortcut(again, "quickChat"), (Shortcut{49, 2048}));
  EXPECT_FALSE(again.has("quickChat.modifiers"));
  EXPECT_FALSE(again.has("nope"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::presence

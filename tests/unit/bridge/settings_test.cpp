#include "bridge/settings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::bridge {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "settings.json"; }
  void write(const std::string& text) { std::ofstream(file()) << text; }
  fs::path dir_;
};

TEST(Settings, FreshInstallationReadsTheDefaults) {
  Settings s;
  s.register_defaults({{keys::kMenuBar, true}, {keys::kFloatingButton, true}, {keys::kUpdatesAutomatic, true}});
  s.migrate_reminders();
  EXPECT_TRUE(s.get_bool(keys::kMenuBar));
  EXPECT_TRUE(s.get_bool(keys::kFloatingButton));
  EXPECT_TRUE(s.get_bool(keys::kUpdatesAutomatic));
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  EXPECT_FALSE(s.get_bool(keys::kRemindersEnabled));
  EXPECT_EQ(s.shortcut("quickChat"), (Shortcut{49, 2048}));
  EXPECT_EQ(s.shortcut("dictationHold"), std::nullopt);
  EXPECT_EQ(s.shortcut("dictationToggle"), std::nullopt);
  EXPECT_FALSE(s.has(keys::kMenuBar));  // defaults are never stored
}

TEST(Settings, RemindersMigrationRunsOnceFromCalendar) {
  Settings a;
  a.set(keys::kCalendarEnabled, true);
  a.migrate_reminders();
  EXPECT_TRUE(a.get_bool(keys::kRemindersEnabled));
  a.set(keys::kCalendarEnabled, false);
  a.migrate_reminders();
  EXPECT_TRUE(a.get_bool(keys::kRemindersEnabled));  // never derived again

  Settings b;
  b.set(keys::kCalendarEnabled, true);
  b.set(keys::kRemindersEnabled, false);
  b.migrate_reminders();
  EXPECT_FALSE(b.get_bool(keys::kRemindersEnabled));
}

TEST(Settings, WrongTypesReadAsAbsent) {
  Settings s;
  s.register_defaults({{keys::kMenuBar, true}});
  s.set(keys::kMenuBar, "yes");
  s.set(keys::kComputerEnabled, 1);
  s.set(keys::kDictationDevice, 5);
  EXPECT_FALSE(s.get_bool(keys::kMenuBar));
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  EXPECT_EQ(s.get_string(keys::kDictationDevice), std::nullopt);
}

TEST(Settings, ShortcutsReadKeyCodeWithModifiersOrZero) {
  Settings s;
  s.set("quickChat.keyCode", 40);
  EXPECT_EQ(s.shortcut("quickChat"), (Shortcut{40, 0}));
  s.set("dictation.toggleKeyCode", 2);
  s.set("dictation.toggleModifiers", 256);
  EXPECT_EQ(s.shortcut("dictationToggle"), (Shortcut{2, 256}));
  s.set("dictation.holdKeyCode", 99999999999LL);  // out of range never stops the app
  EXPECT_EQ(s.shortcut("dictationHold"), (Shortcut{0, 0}));
  s.clear_shortcut("quickChat");
  EXPECT_FALSE(s.has("quickChat.keyCode"));
  EXPECT_EQ(s.shortcut("quickChat"), (Shortcut{49, 2048}));
}

TEST_F(SettingsFile, ValuesSurviveARestart) {
  {
    Settings s(file());
    EXPECT_EQ(s.load_state(), Settings::LoadState::Missing);
    EXPECT_TRUE(s.set(keys::kComputerEnabled, true));
    EXPECT_TRUE(s.set(keys::kBlockedFolders, Json::array({"/x"})));
  }
  Settings again(file());
  EXPECT_EQ(again.load_state(), Settings::LoadState::Loaded);
  EXPECT_TRUE(again.get_bool(keys::kComputerEnabled));
  EXPECT_EQ(again.get_array(keys::kBlockedFolders), Json::array({"/x"}));
  // No temporary files are left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, CorruptFileIsMovedAsideNotOverwritten) {
  write("{\"computerUse.enabled\": tru");
  Settings s(file());
  EXPECT_EQ(s.load_state(), Settings::LoadState::MovedAside);
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  std::ifstream aside(s.moved_aside());
  std::string kept((std::istreambuf_iterator<char>(aside)), {});
  EXPECT_EQ(kept, "{\"computerUse.enabled\": tru");
  EXPECT_TRUE(s.set(keys::kPolicy, "allow"));
  EXPECT_EQ(Settings(file()).get_string(keys::kPolicy), "allow");
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFileWhole) {
  {
    Settings s(file());
    s.set(keys::kPolicy, "deny");
  }
  Settings s(file());
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  bool wrote = s.set(keys::kPolicy, "allow");
  fs::permissions(dir_, fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_FALSE(wrote);
  }  // root ignores folder permissions
  EXPECT_EQ(s.get_string(keys::kPolicy), "allow");  // this run keeps the new value
  EXPECT_EQ(Settings(file()).get_string(keys::kPolicy), wrote ? "allow" : "deny");
}

TEST_F(SettingsFile, ResetRemovesEveryStoredKey) {
  Settings s(file());
  s.register_defaults({{keys::kMenuBar, true}});
  s.set(keys::kMenuBar, false);
  s.set(keys::kLocationEnabled, true);
  s.remove_all();
  EXPECT_TRUE(s.get_bool(keys::kMenuBar));
  EXPECT_FALSE(s.get_bool(keys::kLocationEnabled));
  EXPECT_FALSE(Settings(file()).has(keys::kLocationEnabled));
}

}  // namespace
}  // namespace vesk::bridge

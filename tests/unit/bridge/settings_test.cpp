/*
 * Tests Settings both in memory and backed by a file. Typed getters treat wrong types as absent,
 * reminders are migrated once from the calendar flag, and written values are seen by a new
 * Settings on the same path. Damaged files and entries that are not regular files are moved aside,
 * not overwritten. A failed write keeps the value for this run, marks the store unsaved and
 * notifies observers once per run of failures. With a loop attached through
 * retry_failed_writes_on, it is retried on timers with growing delays until a write succeeds.
 * Symlinked paths are written through, so the link survives.
 */
#include "bridge/settings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "base/manual_loop.h"

namespace vesk::bridge {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  // The folder is unique per process and test; remove_all clears anything left by an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "settings.json"; }
  void write(const std::string& text) { std::ofstream(file()) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Read in binary mode, so sizes compare byte for byte.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

// A settings path that cannot be written, even by root: its folder is a
// regular file. Removing that file lets writes through again.
class UnwritableSettings : public SettingsFile {
 protected:
  fs::path blocker() const { return dir_ / "config"; }
  // The file sits two folders beneath blocker, so a regular file at blocker makes creating them
  // fail with ENOTDIR.
  fs::path file() const { return blocker() / "vesk" / "settings.json"; }
  void block() {
    fs::remove_all(blocker());
    std::ofstream(blocker()) << "not a folder";
  }
  void unblock() { fs::remove(blocker()); }
};

TEST(Settings, FreshInstallationReadsTheDefaults) {
  Settings s;
  s.register_defaults({{keys::kMenuBar, true}, {keys::kFloatingButton, true}, {keys::kUpdatesAutomatic, true}});
  // With nothing stored, migration leaves reminders off.
  s.migrate_reminders();
  EXPECT_TRUE(s.get_bool(keys::kMenuBar));
  EXPECT_TRUE(s.get_bool(keys::kFloatingButton));
  EXPECT_TRUE(s.get_bool(keys::kUpdatesAutomatic));
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  EXPECT_FALSE(s.get_bool(keys::kRemindersEnabled));
  EXPECT_FALSE(s.has(keys::kMenuBar));  // defaults are never stored
}

TEST(Settings, RemindersMigrationRunsOnceFromCalendar) {
  Settings a;
  // Calendar on and no reminders value: migration stores reminders as on.
  a.set(keys::kCalendarEnabled, true);
  a.migrate_reminders();
  EXPECT_TRUE(a.get_bool(keys::kRemindersEnabled));
  a.set(keys::kCalendarEnabled, false);
  // Once reminders has a stored value, migration leaves it alone, whatever calendar now says.
  a.migrate_reminders();
  EXPECT_TRUE(a.get_bool(keys::kRemindersEnabled));  // never derived again

  Settings b;
  b.set(keys::kCalendarEnabled, true);
  // An explicit reminders value wins over calendar.
  b.set(keys::kRemindersEnabled, false);
  b.migrate_reminders();
  EXPECT_FALSE(b.get_bool(keys::kRemindersEnabled));
}

TEST(Settings, WrongTypesReadAsAbsent) {
  Settings s;
  s.register_defaults({{keys::kMenuBar, true}});
  // A stored value of the wrong type also hides the registered default, so get_bool reads false
  // rather than the default true.
  s.set(keys::kMenuBar, "yes");
  s.set(keys::kComputerEnabled, 1);
  s.set(keys::kDictationDevice, 5);
  EXPECT_FALSE(s.get_bool(keys::kMenuBar));
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  EXPECT_EQ(s.get_string(keys::kDictationDevice), std::nullopt);
}

TEST_F(SettingsFile, ValuesSurviveARestart) {
  {
    Settings s(file());
    // Missing before the file exists; after the writes, a fresh instance reports Loaded.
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
  // Truncated JSON that cannot be parsed.
  write("{\"computerUse.enabled\": tru");
  Settings s(file());
  // The corrupt file is moved aside with its bytes intact and reading starts empty; the next set
  // writes a new file at the original path.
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
  // With only read and search allowed on the folder, creating a file in it fails for ordinary
  // users.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  bool wrote = s.set(keys::kPolicy, "allow");
  fs::permissions(dir_, fs::perms::owner_all);
  if (::geteuid() != 0) {
    EXPECT_FALSE(wrote);
  }  // root ignores folder permissions
  EXPECT_EQ(s.get_string(keys::kPolicy), "allow");  // this run keeps the new value
  // The disk matches the outcome: the earlier 'deny' if the write failed, 'allow' if it went
  // through.
  EXPECT_EQ(Settings(file()).get_string(keys::kPolicy), wrote ? "allow" : "deny");
}

TEST_F(SettingsFile, DeeplyNestedFileIsMovedAsideAndWritingWorks) {
  // A million levels: reading it would succeed, but writing it back (the
  // window frame is saved at every launch) overflowed the stack.
  const std::size_t depth = 1'000'000;
  // A million nested arrays inside the object; the loader must move this aside rather than keep
  // it.
  std::string deep = "{\"computerUse.enabled\": true, \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  write(deep);
  Settings s(file());
  EXPECT_EQ(s.load_state(), Settings::LoadState::MovedAside);
  EXPECT_FALSE(s.get_bool(keys::kComputerEnabled));
  // The moved-aside file keeps every byte.
  EXPECT_EQ(read(s.moved_aside()).size(), deep.size());
  // A later write works and produces a file that loads.
  EXPECT_TRUE(s.set("VeskDesktopWorkspace", Json{{"x", 1}, {"y", 2}, {"width", 900}, {"height", 600}}));
  EXPECT_EQ(Settings(file()).load_state(), Settings::LoadState::Loaded);
}

TEST_F(SettingsFile, NestingTheAppWritesItselfStillLoads) {
  // The deepest value the app stores: a list of maps inside the file's map.
  write(R"({"computerUse.blockedApps": [{"id": "a.desktop", "name": "A"}], "quickChat.keyCode": 3})");
  Settings s(file());
  // Loaded, not moved aside, so this depth stays within what the loader accepts.
  EXPECT_EQ(s.load_state(), Settings::LoadState::Loaded);
  EXPECT_EQ(s.get_array(keys::kBlockedApps), Json::array({Json{{"id", "a.desktop"}, {"name", "A"}}}));
}

TEST_F(SettingsFile, AnythingButARegularFileIsMovedAsideWithoutWaiting) {
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      // Opening a named pipe for reading waits for a writer: forever.
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"socket",
       [](const fs::path& p) {
         // Binding a Unix socket to the path leaves a socket file there, which stays after the
         // descriptor is closed.
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // addr is zero-initialised and at most size-1 bytes are copied, so sun_path stays
         // NUL-terminated.
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Each case starts from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.make(file());
    // Taken without following links, to compare with the moved-aside entry's type.
    const auto kind = fs::symlink_status(file()).type();
    Settings s(file());
    EXPECT_EQ(s.load_state(), Settings::LoadState::MovedAside);
    EXPECT_EQ(fs::symlink_status(s.moved_aside()).type(), kind);  // kept as it was
    EXPECT_TRUE(s.set(keys::kPolicy, "deny"));
    // The new settings file is a regular file at the original path.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(Settings(file()).get_string(keys::kPolicy), "deny");
  }
}

TEST_F(SettingsFile, ALinkAtThePathKeepsPointingAtItsTarget) {
  const fs::path target = dir_ / "elsewhere" / "real.json";
  struct Case {
    const char* kind;
    fs::path link_text;  // what the link holds
  } cases[] = {
      {"absolute", target},
      {"relative", fs::path("elsewhere") / "real.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(target) << R"({"computerUse.policy": "deny"})";
    // A relative link text is resolved against the link's own folder, dir_.
    fs::create_symlink(c.link_text, file());

    Settings s(file());
    ASSERT_EQ(s.load_state(), Settings::LoadState::Loaded);
    EXPECT_EQ(s.get_string(keys::kPolicy), "deny");
    EXPECT_TRUE(s.set(keys::kPolicy, "allow"));
    // Writing changes the target's contents while the link keeps the same text.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), c.link_text);
    EXPECT_EQ(Settings(target).get_string(keys::kPolicy), "allow");
    EXPECT_EQ(Settings(file()).get_string(keys::kPolicy), "allow");
    // The temporary file lived beside the target and is gone.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_ / "elsewhere")) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

TEST_F(SettingsFile, ADamagedFileBehindALinkIsMovedAsideAndTheLinkKept) {
  fs::create_directories(dir_ / "elsewhere");
  const fs::path target = dir_ / "elsewhere" / "real.json";
  std::ofstream(target) << "{\"computerUse.enabled\": tru";
  fs::create_symlink(target, file());
  Settings s(file());
  EXPECT_EQ(s.load_state(), Settings::LoadState::MovedAside);
  // Behind a link, the damaged file is moved aside next to the target, not next to the link.
  EXPECT_EQ(s.moved_aside().parent_path(), target.parent_path());
  EXPECT_TRUE(s.set(keys::kPolicy, "deny"));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(Settings(target).get_string(keys::kPolicy), "deny");
}

TEST_F(UnwritableSettings, AFailedWriteIsReportedOnceWithWhereAndWhy) {
  block();
  Settings s(file());
  std::vector<WriteFailure> heard;
  s.on_write_failed([&](const WriteFailure& f) { heard.push_back(f); });

  EXPECT_FALSE(s.set(keys::kComputerEnabled, false));
  EXPECT_FALSE(s.set(keys::kBlockedFolders, Json::array({"/srv/private"})));
  EXPECT_FALSE(s.remove(keys::kPolicy));  // nothing to remove, but the owed write is tried
  ASSERT_EQ(heard.size(), 1u);  // one notice for the whole run of failures
  EXPECT_EQ(heard[0].path, file());
  EXPECT_EQ(heard[0].error, std::error_code(ENOTDIR, std::system_category()).message());
  EXPECT_TRUE(s.unsaved());
  // This run keeps what the person chose.
  EXPECT_EQ(s.get_array(keys::kBlockedFolders), Json::array({"/srv/private"}));

  // A later observer still learns that the values are not on disk.
  int late = 0;
  s.on_write_failed([&](const WriteFailure&) { ++late; });
  // An observer registered while a failure is outstanding is called at once.
  EXPECT_EQ(late, 1);
}

TEST_F(UnwritableSettings, TheNextChangeStoresEverythingAndANewFailureIsReportedAgain) {
  block();
  Settings s(file());
  int notices = 0;
  s.on_write_failed([&](const WriteFailure&) { ++notices; });
  s.set(keys::kComputerEnabled, false);
  s.set(keys::kBlockedFolders, Json::array({"/srv/private"}));
  unblock();
  // The next successful set writes every value held, including those whose writes failed, and
  // clears unsaved.
  EXPECT_TRUE(s.set(keys::kKeepAwake, true));
  EXPECT_FALSE(s.unsaved());

  Settings restarted(file());
  EXPECT_TRUE(restarted.has(keys::kComputerEnabled));
  EXPECT_EQ(restarted.get_array(keys::kBlockedFolders), Json::array({"/srv/private"}));
  EXPECT_TRUE(restarted.get_bool(keys::kKeepAwake));

  block();
  // After blocking again, two failing sets form one new run, so the count rises to 2.
  s.set(keys::kPolicy, "deny");
  s.set(keys::kPolicy, "ask");
  EXPECT_EQ(notices, 2);
}

TEST_F(UnwritableSettings, RetriesOnTheLoopWaitLongerEachTimeAndStoreEverything) {
  using namespace std::chrono_literals;
  ManualLoop loop;
  block();
  Settings s(file());
  s.retry_failed_writes_on(loop);
  int notices = 0;
  s.on_write_failed([&](const WriteFailure&) { ++notices; });
  s.set(keys::kComputerEnabled, false);
  s.set(keys::kBlockedApps, Json::array({Json{{"id", "bank.desktop"}, {"name", "Bank"}}}));
  EXPECT_EQ(loop.pending_timer_count(), 1u);  // one retry, however many failures

  // The first retry fires at 2 s and fails, so the next is set 4 s later, at 6 s.
  loop.advance(2s);  // first retry, still blocked
  EXPECT_TRUE(s.unsaved());
  loop.advance(3s);  // the next one waits 4 s, not 2
  unblock();
  // At 5.9 s the second retry has not run, so no file exists yet; at 6 s it succeeds.
  loop.advance(900ms);
  EXPECT_FALSE(fs::exists(file()));
  loop.advance(100ms);
  EXPECT_FALSE(s.unsaved());
  EXPECT_FALSE(loop.has_pending_timers());
  // Retries add no notices; the whole run still counts as one.
  EXPECT_EQ(notices, 1);

  Settings restarted(file());
  EXPECT_TRUE(restarted.has(keys::kComputerEnabled));
  EXPECT_EQ(restarted.get_array(keys::kBlockedApps), Json::array({Json{{"id", "bank.desktop"}, {"name", "Bank"}}}));
}

TEST_F(UnwritableSettings, RetriesBackOffToAFewMinutesAndStopWithTheStore) {
  using namespace std::chrono_literals;
  ManualLoop loop;
  block();
  {
    Settings s(file());
    s.retry_failed_writes_on(loop);
    s.set(keys::kComputerEnabled, false);
    // The doubling delays 2+4+…+256 add up to 510 s, so within the hour retries settle at one
    // every 5 minutes, and 5 minutes after unblocking must include one.
    loop.advance(1h);
    // 2, 4, ... 256 s, then every 5 minutes: the last retry was at most that long ago.
    unblock();
    loop.advance(5min);
    EXPECT_FALSE(s.unsaved());
    block();
    s.set(keys::kComputerEnabled, true);  // a new run of failures starts at 2 s again
    unblock();
    loop.advance(2s);
    EXPECT_FALSE(s.unsaved());
    block();
    s.set(keys::kKeepAwake, true);
    // The failure leaves a retry timer pending.
    EXPECT_TRUE(loop.has_pending_timers());
  }
  EXPECT_FALSE(loop.has_pending_timers());  // a store that is gone retries nothing
}

TEST_F(UnwritableSettings, AWriteFailureBeforeTheLoopIsAttachedIsRetriedOnIt) {
  using namespace std::chrono_literals;
  ManualLoop loop;
  block();
  Settings s(file());
  // This failure happens before a loop is attached; attaching afterwards still schedules a retry,
  // which runs 2 s later.
  s.set(keys::kComputerEnabled, false);
  s.retry_failed_writes_on(loop);
  unblock();
  loop.advance(2s);
  EXPECT_FALSE(s.unsaved());
  EXPECT_TRUE(Settings(file()).has(keys::kComputerEnabled));
}

TEST_F(SettingsFile, ResetRemovesEveryStoredKey) {
  Settings s(file());
  s.register_defaults({{keys::kMenuBar, true}});
  s.set(keys::kMenuBar, false);
  s.set(keys::kLocationEnabled, true);
  // Clears stored values in memory and on disk; registered defaults still answer.
  s.remove_all();
  EXPECT_TRUE(s.get_bool(keys::kMenuBar));
  EXPECT_FALSE(s.get_bool(keys::kLocationEnabled));
  EXPECT_FALSE(Settings(file()).has(keys::kLocationEnabled));
}

}  // namespace
}  // namespace vesk::bridge

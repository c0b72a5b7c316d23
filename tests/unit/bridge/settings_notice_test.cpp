/*
 * Checks that SettingsNotice turns a run of failed settings writes into one alert on the current
 * window. The alert is posted through the loop rather than raised from inside the write, is
 * translated through the supplied lookup, and names the file and the system error. The fixture
 * blocks writes by putting a regular file where the settings folder should be, and AlertDesktop
 * records alerts instead of showing them. Other cases cover a failure before the notice exists, a
 * later retry that succeeds, and a notice that has been destroyed.
 */
#include "bridge/settings_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/stub_window.h"
#include "app/localized.h"
#include "base/manual_loop.h"
#include "test_paths.h"

namespace vesk::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every Desktop method does nothing except alert, which records the content and the window it was
// meant for and drops the callback.
class AlertDesktop : public platform::Desktop {
 public:
  void open_uri(const std::string&) override {}
  void copy_png(const std::string&) override {}
  std::string host_name() const override { return ""; }
  std::string system_version() const override { return ""; }
  std::vector<std::string> preferred_languages() const override { return {}; }
  std::string double_click_action() const override { return ""; }
  std::optional<std::string> mime_type_for_extension(std::string_view) const override { return std::nullopt; }
  void activate_app() override {}
  void quit() override {}
  void alert(platform::Window& window, const platform::AlertSpec& content, std::function<void(int)>) override {
    alerts.push_back(content);
    windows.push_back(&window);
  }
  void choose_files(platform::Window&, bool, std::function<void(std::optional<std::vector<std::string>>)>) override {}
  void about(const std::string&) override {}

  std::vector<platform::AlertSpec> alerts;
  std::vector<platform::Window*> windows;
};

// Settings whose folder is a regular file: no write gets through, even as root.
class SettingsNoticeTest : public ::testing::Test {
 protected:
  // The folder is unique per process and test, and remove_all clears anything left by an earlier
  // run before it is recreated.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-notice-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    block();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "config" / "settings.json"; }
  // With 'config' a regular file, every write beneath it fails with ENOTDIR.
  void block() const { std::ofstream(dir_ / "config") << "a file, not a folder"; }
  void unblock() const { fs::remove(dir_ / "config"); }

  // Wraps the key in brackets, so tests can see which texts went through translation.
  static std::string tagged(std::string_view key) { return "[" + std::string(key) + "]"; }

  fs::path dir_;
  ManualLoop loop;
  AlertDesktop desktop;
  testing::StubWindow window;
};

TEST_F(SettingsNoticeTest, OneTranslatedAlertPerRunOfFailuresOnTheWindowSaysWhereAndWhy) {
  Settings settings(file());
  SettingsNotice notice(settings, loop, desktop, [&] { return &window; }, tagged);

  settings.set(keys::kComputerEnabled, false);
  EXPECT_TRUE(desktop.alerts.empty());  // never from inside the failing write
  // A second failure in the same run adds no alert.
  settings.set(keys::kBlockedFolders, Json::array({"/srv"}));
  loop.run_until_idle();
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.windows[0], &window);
  const auto& alert = desktop.alerts[0];
  EXPECT_EQ(alert.message, "[Vesk could not save your settings.]");
  EXPECT_EQ(alert.buttons, std::vector<std::string>{"[OK]"});
  // The template key is translated first, and the path and system error are filled in afterwards,
  // inside the brackets.
  EXPECT_EQ(alert.informative,
            "[Your changes stay in effect until you quit Vesk, and Vesk keeps trying to save them. The file " +
                file().string() + " could not be written: " +
                std::error_code(ENOTDIR, std::system_category()).message() + ".]");

  // The retry stores everything; a later failure is a new run and is told again.
  unblock();
  // Advancing the loop 2 s runs the retry, which writes both values.
  loop.advance(2s);
  EXPECT_FALSE(settings.unsaved());
  EXPECT_FALSE(Settings(file()).get_bool(keys::kComputerEnabled));
  EXPECT_EQ(Settings(file()).get_array(keys::kBlockedFolders), Json::array({"/srv"}));
  // Blocking again starts a new run of failures, which gets its own alert.
  fs::remove_all(dir_ / "config");
  block();
  settings.set(keys::kComputerEnabled, true);
  loop.run_until_idle();
  EXPECT_EQ(desktop.alerts.size(), 2u);
}

TEST_F(SettingsNoticeTest, TheShippedTablesHoldBothTexts) {
  // Loads the zh-Hans table from the source resources to check that both alert texts exist there
  // and that the path is filled into the informative text.
  app::Strings zh(VESK_SOURCE_DIR "/resources/strings", {"zh-Hans"});
  Settings settings(file());
  SettingsNotice notice(settings, loop, desktop, [&] { return &window; }, [&](std::string_view k) { return zh(k); });
  settings.set(keys::kPolicy, "deny");
  loop.run_until_idle();
  ASSERT_EQ(desktop.alerts.size(), 1u);
  EXPECT_EQ(desktop.alerts[0].message, "Vesk 无法保存你的设置。");
  EXPECT_NE(desktop.alerts[0].informative.find("无法写入文件 " + file().string() + "："), std::string::npos)
      << desktop.alerts[0].informative;
}

TEST_F(SettingsNoticeTest, AFailureBeforeTheNoticeOrTheWindowIsStillShown) {
  Settings settings(file());
  settings.set(keys::kComputerEnabled, false);  // the launch's own first write
  platform::Window* shown_on = nullptr;
  // The notice is built after the failure, while the getter still returns null. The alert still
  // appears once the loop runs, so the window is looked up when the alert is shown.
  SettingsNotice notice(settings, loop, desktop, [&] { return shown_on; }, tagged);
  shown_on = &window;  // the window comes later in the same turn
  loop.run_until_idle();
  EXPECT_EQ(desktop.alerts.size(), 1u);
  unblock();
  loop.advance(2s);
  EXPECT_TRUE(Settings(file()).has(keys::kComputerEnabled));
}

TEST_F(SettingsNoticeTest, NothingIsShownAfterTheNoticeIsGone) {
  Settings settings(file());
  {
    SettingsNotice notice(settings, loop, desktop, [&] { return &window; }, tagged);
    // Destroying the notice before the loop runs drops the pending alert, and later failures raise
    // none.
    settings.set(keys::kComputerEnabled, false);
  }
  settings.set(keys::kPolicy, "deny");
  loop.run_until_idle();
  EXPECT_TRUE(desktop.alerts.empty());
}

// Each %@ is replaced in order by the next argument. Inserted text is not scanned again, and
// placeholders stay as they are once the arguments run out.
TEST(FillPlaceholders, ReplacesInOrderAndLeavesInsertedTextAlone) {
  EXPECT_EQ(fill_placeholders("a %@ b %@ c", {"1", "2"}), "a 1 b 2 c");
  EXPECT_EQ(fill_placeholders("%@%@", {"%@", "x"}), "%@x");
  EXPECT_EQ(fill_placeholders("only %@", {}), "only %@");
  EXPECT_EQ(fill_placeholders("%@ and %@", {"one"}), "one and %@");
}

}  // namespace
}  // namespace vesk::bridge

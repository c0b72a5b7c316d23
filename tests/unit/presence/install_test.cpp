/*
 * Checks that install_presence ties the menu bar item to its settings switch, the quick chat
 * shortcut and the badge. FakeTray writes every construction, destruction and update into a
 * TrayLog owned by the test. That way a tray item can be torn down and rebuilt while the test
 * keeps reading one record. Requests go through the host, and the loop is turned after each one so
 * its effects are visible.
 */
#include "presence/install.h"

#include <gtest/gtest.h>

#include "presence_fixture.h"

namespace vesk::presence {
namespace {

class NoHotKeys : public platform::HotKeys {
 public:
  bool add(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
  void remove(std::uint32_t) override {}
  void set_handler(std::function<void(std::uint32_t, bool)>) override {}
};

struct TrayLog {
  int created = 0;
  int destroyed = 0;
  std::vector<std::string> titles;
  std::vector<std::pair<std::string, std::uint32_t>> accelerators;
  std::vector<std::string> badges;
  platform::StatusMenu menu;
};

class FakeTray : public platform::StatusItem {
 public:
  // Titles are read before the menu is moved into the log; swapping the two lines would read a
  // moved-from menu.
  FakeTray(TrayLog& log, platform::StatusMenu menu) : log_(log) {
    ++log_.created;
    log_.titles = {menu.show_title, menu.quick_title, menu.quit_title};
    log_.menu = std::move(menu);
  }
  // Destruction is counted so tests can see the item removed when its switch goes off.
  ~FakeTray() override { ++log_.destroyed; }
  void set_quick_accelerator(const std::string& key, std::uint32_t modifiers) override {
    log_.accelerators.emplace_back(key, modifiers);
  }
  void set_badge(const std::string& text) override { log_.badges.push_back(text); }

 private:
  TrayLog& log_;
};

class InstallTest : public PresenceTest {
 protected:
  InstallTest() {
    // Both switches default to on, so the tray item is built during installation.
    host.settings().register_defaults({{"presence.menuBar", true}, {"presence.floatingButton", true}});
    shell.quit = [this] { log.push_back("quit"); };
    // The tray factory builds a FakeTray that logs into this fixture's TrayLog; no floating window
    // factory is passed here.
    installed = install_presence(host, {desktop, appearance, badge, save_dialog, login_item, site_data},
                                 {hot_keys, [] { return std::unique_ptr<platform::QuickPanel>(); },
                                  [this](platform::StatusMenu menu) -> std::unique_ptr<platform::StatusItem> {
                                    return std::make_unique<FakeTray>(tray, std::move(menu));
                                  }},
                                 shell, options);
    host.loop_.run_until_idle();
  }
  std::shared_ptr<testing::FakeHost::Answer> post(const std::string& handler, Json body, platform::WebView* from) {
    auto a = host.post(handler, std::move(body), from);
    host.loop_.run_until_idle();
    return a;
  }

  NoHotKeys hot_keys;
  TrayLog tray;
  std::unique_ptr<InstalledPresence> installed;
};

TEST_F(InstallTest, TheTrayItemFollowsItsSwitchWithTheQuickChatKeyAndTheBadge) {
  ASSERT_EQ(tray.created, 1) << "the menu bar item starts on by default";
  EXPECT_EQ(tray.titles, (std::vector<std::string>{"L:Show Vesk", "L:Quick chat", "L:Quit Vesk"}));
  EXPECT_EQ(tray.accelerators.back(), (std::pair<std::string, std::uint32_t>{" ", 2048}));
  // Invoking the menu's quit callback must reach shell.quit.
  tray.menu.quit();
  EXPECT_EQ(log.back(), "quit");

  // A badge message from the workspace page is passed on to the tray item.
  host.router().receive(bridge::ScriptMessage{
      "veskWindow", Json{{"name", "badge"}, {"value", "9+"}}, &host.workspace, {true, "vesk", "app"}});
  EXPECT_EQ(tray.badges.back(), "9+");

  // Changing the shortcut updates the tray's accelerator to the new key and modifiers.
  post("veskShortcut", {{"operation", "write"}, {"code", "0"}, {"modifiers", "4352"}}, &host.settings_view);
  EXPECT_EQ(tray.accelerators.back(), (std::pair<std::string, std::uint32_t>{"a", 4352}));

  auto a = post("veskPresence", {{"operation", "write"}, {"key", "menuBar"}, {"value", "false"}}, &host.settings_view);
  EXPECT_EQ(a->value->at("menuBar"), false);
  // Switching menuBar off destroys the item rather than hiding it.
  EXPECT_EQ(tray.destroyed, 1);
  post("veskPresence", {{"operation", "write"}, {"key", "menuBar"}, {"value", "true"}}, &host.settings_view);
  ASSERT_EQ(tray.created, 2);
  // A new item shows the current key and badge at once.
  EXPECT_EQ(tray.accelerators.back(), (std::pair<std::string, std::uint32_t>{"a", 4352}));
  EXPECT_EQ(tray.badges.back(), "9+");
}

TEST_F(InstallTest, AfterAResetEveryDefaultIsBack) {
  post("veskPresence", {{"operation", "write"}, {"key", "menuBar"}, {"value", "false"}}, &host.settings_view);
  post("veskShortcut", {{"operation", "write"}, {"code", "0"}, {"modifiers", "4352"}}, &host.settings_view);
  // Reset answers true, and its steps rebuild the tray item because menuBar returns to its
  // default.
  auto a = post("veskPresence", {{"operation", "reset"}}, &host.settings_view);
  EXPECT_EQ(a->value, Json(true));
  EXPECT_EQ(tray.created, 2) << "the menu bar item is back";
  auto state = post("veskPresence", {{"operation", "read"}}, &host.settings_view);
  EXPECT_EQ(state->value, (Json{{"startup", "not-registered"}, {"menuBar", true}, {"floatingButton", true}}));
  auto shortcut = post("veskShortcut", {{"operation", "read"}}, &host.settings_view);
  // The shortcut reads back its default code and modifiers and reports itself registered, since
  // NoHotKeys accepts every add.
  EXPECT_EQ(shortcut->value, (Json{{"code", 49}, {"modifiers", 2048}, {"registered", true}}));
}

}  // namespace
}  // namespace vesk::presence

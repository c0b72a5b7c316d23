// The floating button inside presence: the switch, the workspace window's
// moves, the companion and badge messages, and dropped files reaching the
// workspace page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "floating_fakes.h"
#include "presence/install.h"
#include "presence_fixture.h"

namespace vesk::presence {
namespace {

class NoHotKeys : public platform::HotKeys {
 public:
  // Accepts every key registration, so installation never fails on hot keys.
  bool add(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
  void remove(std::uint32_t) override {}
  void set_handler(std::function<void(std::uint32_t, bool)>) override {}
};

class Host : public testing::FakeHost {
 public:
  platform::Window* window_of(const platform::WebView* view) const override {
    // Only the workspace view has a window; the const_cast lets the const lookup hand back the
    // mutable fake the test flips.
    if (view && view == views.workspace) return const_cast<SwitchableWindow*>(&workspace_window);
    return nullptr;
  }
  void workspace_changed() {
    // Iterates over a copy of the observer list, so an observer that subscribes or unsubscribes
    // during its callback cannot invalidate the loop.
    for (auto* o : std::vector(observers)) o->workspace_visibility_changed();
  }
  SwitchableWindow workspace_window;
};

class FloatingInstallTest : public ::testing::Test {
 protected:
  FloatingInstallTest() {
    // The menu bar item starts off and the floating button on, so only the floating window is in
    // play.
    host.settings().register_defaults({{"presence.menuBar", false}, {"presence.floatingButton", true}});
    // Besides counting calls, this marks the workspace window shown, so later visibility checks
    // see it on screen.
    shell.show_workspace = [this] {
      ++shown_workspace;
      host.workspace_window.shown = true;
    };
    // The factory keeps a raw pointer to the floating window it hands over; window stays null
    // until presence first asks for one.
    installed = install_presence(host, {desktop, appearance, badge, save_dialog, login_item, site_data},
                                 {hot_keys, [] { return std::unique_ptr<platform::QuickPanel>(); }, nullptr,
                                  [this] {
                                    auto w = std::make_unique<FakeFloatingWindow>();
                                    window = w.get();
                                    return w;
                                  }},
                                 shell, {});
    // Lets any work posted during installation finish before a test starts.
    host.loop_.run_until_idle();
  }
  std::shared_ptr<testing::FakeHost::Answer> post(const std::string& handler, Json body, platform::WebView* from) {
    auto a = host.post(handler, std::move(body), from);
    // Turns the loop so the answer and any follow-up work are done when post returns.
    host.loop_.run_until_idle();
    return a;
  }
  void message(Json body) {
    // Sends a veskWindow message as if from the workspace page, straight into the router without
    // turning the loop.
    host.router().receive(bridge::ScriptMessage{"veskWindow", std::move(body), &host.workspace, {true, "vesk", "app"}});
  }

  Host host;
  FakeDesktop desktop;
  FakeAppearance appearance;
  FakeBadge badge;
  FakeSaveDialog save_dialog;
  FakeLoginItem login_item;
  FakeSiteData site_data;
  NoHotKeys hot_keys;
  ShellActions shell;
  int shown_workspace = 0;
  FakeFloatingWindow* window = nullptr;
  std::unique_ptr<InstalledPresence> installed;
};

TEST_F(FloatingInstallTest, ItFollowsTheWorkspaceWindowAndTheSwitch) {
  // No floating window is created while the workspace is on screen.
  EXPECT_EQ(window, nullptr) << "the workspace is showing";
  host.workspace_window.iconic = true;
  // Minimising the workspace and announcing it makes presence create the button and fade it in,
  // with the quick chat shortcut as its tooltip.
  host.workspace_changed();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(window->tooltip, installed->shortcuts().quick_tip());

  auto a = post("veskPresence", {{"operation", "write"}, {"key", "floatingButton"}, {"value", "false"}},
                &host.settings_view);
  EXPECT_EQ(a->value->at("floatingButton"), false);
  EXPECT_EQ(window->fades.back(), "out");
  // Completes the fade, so the next switch-on has to show the window anew.
  window->finish_fade();
  post("veskPresence", {{"operation", "write"}, {"key", "floatingButton"}, {"value", "true"}}, &host.settings_view);
  EXPECT_TRUE(window->visible());

  host.workspace_window.iconic = false;
  host.workspace_changed();
  // Restoring the workspace fades the button out again.
  EXPECT_EQ(window->fades.back(), "out");
}

TEST_F(FloatingInstallTest, TheCompanionTheBadgeAndAClickComeThrough) {
  // The companion and badge arrive before any floating window exists, yet must show once it is
  // made.
  message({{"name", "companion"}, {"value", "Ada"}, {"state", "thinking"}});
  message({{"name", "badge"}, {"value", "3"}});
  host.workspace_window.shown = false;
  host.workspace_changed();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->look.title, "Ada");
  EXPECT_EQ(window->look.detail, "L:Thinking");
  EXPECT_EQ(window->look.badge, "3");
  // An empty companion name falls back to the default title, and the idle state clears the state
  // line.
  message({{"name", "companion"}, {"value", ""}, {"state", "idle"}});
  EXPECT_EQ(window->look.title, "Vesk");
  EXPECT_EQ(window->look.detail, "");

  // A press and release at one point counts as a click and brings the workspace back.
  window->events.press(1, 1);
  window->events.release();
  EXPECT_EQ(shown_workspace, 1);
}

TEST_F(FloatingInstallTest, DroppedFilesBringTheWorkspaceAndReachItsPage) {
  const auto dir = std::filesystem::temp_directory_path() / ("floating-install-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a.txt") << "hi\n";
  host.workspace_window.shown = false;
  host.workspace_changed();
  ASSERT_NE(window, nullptr);
  // drop answers true at once and shows the workspace before any file is read; gone.txt does not
  // exist.
  EXPECT_TRUE(window->events.drop({(dir / "a.txt").string(), (dir / "gone.txt").string()}));
  EXPECT_EQ(shown_workspace, 1);
  // The files are read on a worker thread; its answer comes back through the loop.
  for (int i = 0; i < 10000 && host.workspace.scripts.empty(); ++i) {
    host.loop_.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(host.workspace.scripts.empty());
  // Each entry's keys appear sorted by name, and the missing file is listed with its reason rather
  // than left out.
  EXPECT_EQ(host.workspace.scripts.back(),
            "window.dispatchEvent(new CustomEvent('vesk-dropped-files', "
            "{detail:[{\"data\":\"aGkK\",\"name\":\"a.txt\",\"type\":\"\"},"
            "{\"name\":\"gone.txt\",\"skipped\":\"unreadable\"}]}))");

  // A file inside a folder blocked for the assistant is left out by name,
  // even when nothing else was dropped.
  host.settings().set("computerUse.blockedFolders", Json::array({dir.string()}));
  // Records the script count so the wait below stops on exactly one new script.
  const auto seen = host.workspace.scripts.size();
  window->events.drop({(dir / "a.txt").string()});
  for (int i = 0; i < 10000 && host.workspace.scripts.size() == seen; ++i) {
    host.loop_.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(host.workspace.scripts.size(), seen + 1);
  EXPECT_EQ(host.workspace.scripts.back(),
            "window.dispatchEvent(new CustomEvent('vesk-dropped-files', "
            "{detail:[{\"name\":\"a.txt\",\"skipped\":\"blocked\"}]}))");

  // Nothing can arrive after the executor is gone.
  const auto before = host.workspace.scripts.size();
  window->events.drop({(dir / "gone.txt").string()});
  // Each drop shows the workspace, so after three drops the count is 3, even before this drop's
  // files are read.
  EXPECT_EQ(shown_workspace, 3);
  // Nothing can arrive after the executor is gone.
  installed.reset();
  host.loop_.run_until_idle();
  // Because the install was destroyed before the loop ran, the pending result is never delivered.
  EXPECT_EQ(host.workspace.scripts.size(), before);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vesk::presence

/*
 * Supplies the shared PresenceTest fixture: a Presence built on fake desktop ports, and a fake
 * host whose three web views each map to a recording window. Shell actions and quick chat calls
 * all append to one log vector, so tests can assert their order across services. The save dialog
 * and site-data fakes hold their completion callbacks until the test fires them. Tests can
 * therefore check state both before and after those operations finish.
 */
#pragma once
// Presence on fakes: three web views each in a window of its own, and the
// desktop services recording what presence asked of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/executor.h"
#include "presence/presence.h"
#include "support/fake_host.h"
#include "support/stub_window.h"

namespace vesk::presence {

class RecordingWindow final : public platform::Window {
 public:
  void set_events(platform::WindowEvents) override {}
  void set_title(const std::string&) override {}
  void present() override {}
  bool visible() const override { return true; }
  // Minimised state is tracked while visibility always reads true, so a test can minimise a window
  // without it ever counting as hidden.
  bool minimized() const override { return minimized_; }
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  // Counts zooms so the double-click action can be checked.
  void zoom() override { ++zooms; }
  bool resizable() const override { return resizable_; }
  platform::Rect frame() const override { return {}; }
  void move_to(double, double) override {}
  platform::Rect work_area() const override { return {}; }
  void close() override {}
  bool sheet_attached() const override { return false; }

  bool minimized_ = false;
  bool resizable_ = true;
  int zooms = 0;
};

class PresenceHost : public testing::FakeHost {
 public:
  // Registers this host's quick chat view so that window_of can map it to quick_window.
  PresenceHost() { views.quick = &quick; }
  // Maps each view to its own window by pointer; any view not registered here gets nullptr.
  platform::Window* window_of(const platform::WebView* view) const override {
    if (view == views.workspace) return const_cast<RecordingWindow*>(&workspace_window);
    if (view == views.settings) return const_cast<RecordingWindow*>(&settings_window);
    if (view == views.quick) return const_cast<RecordingWindow*>(&quick_window);
    return nullptr;
  }
  testing::FakeWebView quick{"vesk://app/#/quick"};
  RecordingWindow workspace_window, settings_window, quick_window;
};

class FakeDesktop : public platform::Desktop {
 public:
  void open_uri(const std::string& uri) override { opened.push_back(uri); }
  void copy_png(const std::string&) override {}
  std::string host_name() const override { return ""; }
  std::string system_version() const override { return "Linux 6.1.0"; }
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }
  std::string double_click_action() const override { return double_click; }
  // Every lookup answers nullopt, so no extension maps to a type.
  std::optional<std::string> mime_type_for_extension(std::string_view) const override { return std::nullopt; }
  void activate_app() override {}
  void quit() override {}
  void alert(platform::Window&, const platform::AlertSpec&, std::function<void(int)>) override {}
  void choose_files(platform::Window&, bool, std::function<void(std::optional<std::vector<std::string>>)>) override {}
  void about(const std::string&) override {}

  std::vector<std::string> opened;
  // Tests can change what double_click_action reports; it starts as Maximize.
  std::string double_click = "Maximize";
};

class FakeAppearance : public platform::Appearance {
 public:
  void apply(platform::AppearanceMode mode) override { applied.push_back(mode); }
  std::vector<platform::AppearanceMode> applied;
};

class FakeBadge : public platform::LauncherBadge {
 public:
  void set(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

class FakeSaveDialog : public platform::SaveDialog {
 public:
  void ask(platform::Window& window, const std::string& suggested_name,
           std::function<void(std::optional<std::filesystem::path>)> done) override {
    asked_on = &window;
    suggested.push_back(suggested_name);
    // The callback is held until the test calls answer, so code can be checked while the dialog is
    // still open.
    pending = std::move(done);
  }
  void answer(std::optional<std::filesystem::path> path) {
    // The callback is moved out and pending is cleared before it runs, so a callback that opens
    // another dialog keeps its own new pending callback.
    auto done = std::move(pending);
    pending = nullptr;
    done(std::move(path));
  }
  platform::Window* asked_on = nullptr;
  std::vector<std::string> suggested;
  std::function<void(std::optional<std::filesystem::path>)> pending;
};

class FakeLoginItem : public platform::LoginItem {
 public:
  platform::LoginItemStatus status() const override { return state; }
  std::expected<void, std::string> set_enabled(bool enabled) override {
    calls.push_back(enabled);
    // A refused change leaves state as it was, so later reads show the old status.
    if (refuse) return std::unexpected("refused");
    // Enabling gives RequiresApproval when needs_approval is set and Enabled otherwise; disabling
    // gives NotRegistered.
    state = enabled
                ? (needs_approval ? platform::LoginItemStatus::RequiresApproval : platform::LoginItemStatus::Enabled)
                : platform::LoginItemStatus::NotRegistered;
    return {};
  }
  void open_settings() override { ++opened; }

  platform::LoginItemStatus state = platform::LoginItemStatus::NotRegistered;
  bool refuse = false;
  bool needs_approval = false;
  std::vector<bool> calls;
  int opened = 0;
};

class FakeSiteData : public platform::SiteData {
 public:
  void clear_all(std::function<void()> done) override {
    ++clears;
    // Clearing never finishes by itself; the test calls pending to finish it.
    pending = std::move(done);
  }
  int clears = 0;
  std::function<void()> pending;
};

// Every call in one list, so orders can be checked across the fakes.
class FakeQuickChat : public QuickChat {
 public:
  explicit FakeQuickChat(std::vector<std::string>& log) : log_(log) {}
  // Heights go to their own list rather than the shared log, so resizes do not disturb order
  // checks.
  void resize(double height) override { heights.push_back(height); }
  void hide() override { log_.push_back("quick.hide"); }
  void page_ready() override { log_.push_back("quick.ready"); }
  void toggle() override { log_.push_back("quick.toggle"); }
  void dictate(std::string_view action) override { log_.push_back("quick.dictate:" + std::string(action)); }
  std::vector<double> heights;

 private:
  std::vector<std::string>& log_;
};

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() {
    shell.show_workspace = [this] { log.push_back("show-workspace"); };
    shell.show_settings = [this](std::optional<std::string> section) {
      log.push_back("show-settings:" + section.value_or("<none>"));
    };
    shell.forget_settings = [this] { log.push_back("forget-settings"); };
    options.document_domains = {".larksuite.com", ".feishu.cn"};
    // Built after shell and options are filled in above, so it is made with those values.
    presence = std::make_unique<Presence>(
        host, executor, PresencePorts{desktop, appearance, badge, save_dialog, login_item, site_data}, shell, options);
    presence->set_quick_chat(&quick);
  }

  // Posts a "veskWindow" message from `from`.
  void window(bridge::Request request, platform::WebView* from) { presence->window_message(request, from); }
  std::vector<std::string> events(const testing::FakeWebView& view) const { return view.scripts; }

  PresenceHost host;
  // Declared after host because it runs on host.loop_, and members are built in declaration order.
  Executor executor{host.loop_, 1};
  FakeDesktop desktop;
  FakeAppearance appearance;
  FakeBadge badge;
  FakeSaveDialog save_dialog;
  FakeLoginItem login_item;
  FakeSiteData site_data;
  std::vector<std::string> log;
  // Must follow log, which it writes into.
  FakeQuickChat quick{log};
  ShellActions shell;
  PresenceOptions options;
  // Declared last, so it is destroyed first, before the fakes it uses.
  std::unique_ptr<Presence> presence;
};

}  // namespace vesk::presence

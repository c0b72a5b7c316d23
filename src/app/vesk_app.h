#pragma once
// The application delegate: owns the windows, the web views, the bridge and
// the long-lived services, and runs the launch sequence.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bundle_info.h"
#include "app/localized.h"
#include "app/page_recovery.h"
#include "app/problem_report.h"
#include "base/loop.h"
#include "bridge/host.h"
#include "bridge/page_events.h"
#include "bridge/router.h"
#include "bridge/settings.h"
#include "bridge/settings_notice.h"
#include "platform/desktop.h"
#include "platform/ui.h"

namespace vesk::app {

struct AppOptions {
  std::optional<std::string> profile;
  // The project's new-issue page; a report may only open addresses under it.
  std::string report_page;
};

class VeskApp final : public bridge::Host {
 public:
  VeskApp(EventLoop& loop, platform::Ui& ui, platform::Desktop& desktop, bridge::Settings& settings,
          BundleInfo bundle, AppOptions options);
  ~VeskApp() override;

  // The launch sequence: defaults, migration, menu, workspace window and web
  // view, then the services that start last.
  void launch();

  // What installed subsystems reach the shell through.
  EventLoop& loop() override { return loop_; }
  bridge::Router& router() override { return router_; }
  bridge::Settings& settings() override { return settings_; }
  const std::optional<std::string>& profile() const override { return options_.profile; }
  std::string localized(std::string_view key) const override { return strings_(key); }
  bridge::WebViews web_views() const override;
  // The window that shows `view`, if any.
  platform::Window* window_of(const platform::WebView* view) const override;
  void add_observer(bridge::ShellObserver& observer) override;
  void remove_observer(bridge::ShellObserver& observer) override;

  void show_workspace();
  void show_settings(std::optional<std::string> section);
  // Closes the settings window and lets it and its web view go; the next
  // show_settings builds them anew.
  void forget_settings();
  // The quick chat panel's web view, built into the panel's window, which
  // presence owns; forget_quick_view lets the view go before the window does.
  platform::WebView* create_quick_view(platform::Window& panel);
  void forget_quick_view();
  void command(const std::string& name);
  void show_about();

  // The quit guard: asks the workspace page first; quits when approved.
  void request_quit();
  void set_relaunch_after_update(bool relaunch) { relaunch_after_update_ = relaunch; }
  bool relaunch_after_update() const { return relaunch_after_update_; }
  bool discard_prompt_open() const { return discard_prompt_open_; }
  // What the update entry of the application menu does.
  void set_update_menu_action(std::function<void()> action) { update_menu_action_ = std::move(action); }

  platform::Window* workspace_window() const { return window_.get(); }
  platform::WebView* workspace_view() const { return web_view_.get(); }
  platform::WebView* settings_view() const { return settings_web_view_.get(); }
  platform::Window* settings_window() const { return settings_window_.get(); }

 private:
  platform::WebViewHooks hooks();
  void install_menu();
  void on_menu(platform::MenuAction action);
  void on_script_message(platform::WebView& from, const std::string& handler, std::optional<Json> body,
                         std::optional<platform::ReplySink> reply);
  void on_alert(platform::WebView& from, const std::string& message, std::function<void()> done);
  void on_confirm(platform::WebView& from, const std::string& message, std::function<void(bool)> done);
  void on_process_ended(platform::WebView& view);
  PageRecovery* recovery_of(const platform::WebView* view);

  // Close confirmation: runs the page's probe and decides exactly once.
  bool workspace_should_close();
  void decide_on_probe(std::function<void(bool approved)> decide);
  void workspace_visibility_changed();
  void quick_chat_should_hide();

  EventLoop& loop_;
  platform::Ui& ui_;
  platform::Desktop& desktop_;
  bridge::Settings& settings_;
  BundleInfo bundle_;
  AppOptions options_;
  Strings strings_;
  bridge::Router router_;

  std::unique_ptr<platform::Window> window_;
  std::unique_ptr<platform::WebView> web_view_;
  std::unique_ptr<platform::Window> settings_window_;
  std::unique_ptr<platform::WebView> settings_web_view_;
  platform::Window* quick_window_ = nullptr;
  std::unique_ptr<platform::WebView> quick_web_view_;
  bool closing_approved_ = false;
  bool discard_prompt_open_ = false;
  bool relaunch_after_update_ = false;
  PageRecovery workspace_recovery_;
  PageRecovery settings_recovery_;
  std::unique_ptr<ProblemReport> report_;
  std::vector<bridge::ShellObserver*> observers_;
  // Failed settings writes: retried, and told to the person on the workspace window.
  std::unique_ptr<bridge::SettingsNotice> settings_notice_;
  std::function<void()> update_menu_action_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::app

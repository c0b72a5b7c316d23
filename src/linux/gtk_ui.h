#pragma once
// The shell's windows, web views and menu on GTK and WebKitGTK. One web
// context carries the site data of the run's profile, the vesk:// scheme and
// the web-process extension that guards the bridge.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/bundle_assets.h"
#include "bridge/settings.h"
#include "linux/gobject_ptr.h"
#include "linux/gtk_web_view.h"
#include "platform/ui.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

struct UiConfig {
  std::filesystem::path resources;         // share/vesk
  std::filesystem::path extensions_dir;    // lib/vesk/web-extensions
  std::filesystem::path data_dir;          // site data of this run's profile
  std::filesystem::path cache_dir;
  bool automation = false;
  std::vector<std::string> user_scripts;   // injected at document start
};

class GtkUi final : public platform::Ui {
 public:
  GtkUi(GtkApplication* app, bridge::Settings& settings, UiConfig config, app::BundleAssets assets);
  ~GtkUi() override;

  std::unique_ptr<platform::Window> create_window(const WindowSpec& layout) override;
  std::unique_ptr<platform::WebView> create_web_view(platform::Window& window, WebViewHooks hooks) override;
  void install_menu(const std::vector<Menu>& menus, std::function<void(MenuAction)> activate) override;
  void set_menu_item_visible(MenuAction action, bool visible) override;
  // Retitles an entry that can be hidden; takes effect when it is shown.
  void set_menu_item_title(MenuAction action, const std::string& title);

  WebKitWebContext* context() const { return context_.get(); }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  void edit_command(const char* command);

  GtkApplication* app_;
  bridge::Settings& settings_;
  UiConfig config_;
  app::BundleAssets assets_;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<GtkShellWebView*> views_;
  std::function<void(MenuAction)> activate_;
  // A hidden item's section and place; the section is held so a later menu
  // can never leave a stale entry here pointing at a freed one.
  std::map<MenuAction, std::pair<GObjectPtr<GMenu>, int>> hidden_items_;
};

}  // namespace vesk::linux_ui

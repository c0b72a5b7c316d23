/*
 * Builds the shell's GTK windows, WebKit views and application menu around one web context. The
 * constructor creates a website data manager on the configured directories and a context on top of
 * it, then registers the vesk scheme, whose requests are answered from the bundled assets. Web
 * views are created against that context and tracked in views_ until their widget is destroyed;
 * menu edit commands and automation sessions look them up there. install_menu turns menu
 * descriptions into app actions and a menubar. It remembers hidden items so set_menu_item_visible
 * can later insert or remove them at their place.
 */
#include "linux/gtk_ui.h"

#include "linux/gobject_ptr.h"
#include "linux/gtk_window.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// Error domain for scheme failures: code 1 marks an address outside the app, code 2 a missing
// file.
GQuark asset_error_quark() { return g_quark_from_static_string("vesk-asset-error"); }

// Each name serves as the GAction name. Prefixed with "app.", it is also the menu target and the
// accelerator's action; an action outside the switch gets "unknown".
const char* action_name(MenuAction action) {
  switch (action) {
    case MenuAction::About: return "about";
    case MenuAction::CheckForUpdates: return "check-for-updates";
    case MenuAction::Settings: return "settings";
    case MenuAction::Hide: return "hide";
    case MenuAction::Quit: return "quit";
    case MenuAction::NewSideChat: return "new-side-chat";
    case MenuAction::CloseWindow: return "close-window";
    case MenuAction::Undo: return "undo";
    case MenuAction::Cut: return "cut";
    case MenuAction::Copy: return "copy";
    case MenuAction::Paste: return "paste";
    case MenuAction::SelectAll: return "select-all";
    case MenuAction::Search: return "search";
    case MenuAction::MainChat: return "main-chat";
    case MenuAction::Minimize: return "minimize";
    case MenuAction::Zoom: return "zoom";
  }
  return "unknown";
}

using ApplicationInfoRef =
    BoxedRef<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>;

// Heap data for one menu action's activate handler, deleted by its closure's destroy notify.
// `activate` points at GtkUi::activate_ rather than holding a copy, so every handler calls the
// callback from the latest install_menu.
struct ActionBinding {
  GtkUi* ui;
  MenuAction action;
  std::function<void(MenuAction)>* activate;
};

}  // namespace

GtkUi::GtkUi(GtkApplication* app, bridge::Settings& settings, UiConfig config, app::BundleAssets assets)
    : app_(app), settings_(settings), config_(std::move(config)), assets_(std::move(assets)) {
  // The data manager comes first because the context is built on it; both handles adopt the new
  // objects' references.
  data_manager_ = GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", config_.data_dir.c_str(), "base-cache-directory", config_.cache_dir.c_str(), nullptr));
  context_ = GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_.get(), nullptr)));
  WebKitWebContext* context = context_.get();
  webkit_web_context_set_web_extensions_directory(context, config_.extensions_dir.c_str());
  webkit_web_context_register_uri_scheme(context, "vesk", on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vesk");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vesk");
  // Automation is opt-in through the config; the handler receives this GtkUi.
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Detaches every handler on the context that carries this GtkUi as data, the automation-started
// one among them.
GtkUi::~GtkUi() { g_signal_handlers_disconnect_by_data(context_.get(), this); }

std::unique_ptr<platform::Window> GtkUi::create_window(const WindowSpec& layout) {
  // Only windows with an autosave name get a save callback, which stores the frame under that name
  // in the settings.
  std::function<void(const Rect&)> save;
  if (!layout.autosave_name.empty()) {
    save = [this, key = layout.autosave_name](const Rect& r) {
      settings_.set(key, Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
    };
  }
  auto window = std::make_unique<GtkShellWindow>(app_, layout, std::move(save));
  if (!layout.autosave_name.empty()) {
    // A saved frame is used only when it is an object holding all four numbers; otherwise the
    // window keeps the frame from layout.
    if (auto saved = settings_.value(layout.autosave_name); saved && saved->is_object()) {
      auto num = [&](const char* k) { return saved->contains(k) && (*saved)[k].is_number(); };
      if (num("x") && num("y") && num("width") && num("height")) {
        // Width and height are raised to the layout's minimum: a saved width of 300 with min_width
        // 480 restores 480. x and y are used as stored.
        window->restore_frame(Rect{(*saved)["x"].get<double>(), (*saved)["y"].get<double>(),
                                   std::max(layout.min_width, (*saved)["width"].get<double>()),
                                   std::max(layout.min_height, (*saved)["height"].get<double>())});
      }
    }
  }
  return window;
}

std::unique_ptr<platform::WebView> GtkUi::create_web_view(platform::Window& window, WebViewHooks hooks) {
  // Every view shares the one context. user_scripts is passed as a pointer into config_, which
  // lives as long as this GtkUi.
  WebViewSetup setup{context_.get(), config_.automation, &config_.user_scripts};
  auto view = std::make_unique<GtkShellWebView>(static_cast<GtkShellWindow&>(window), setup, std::move(hooks));
  // views_ holds raw pointers; ownership goes to the caller with the unique_ptr.
  views_.push_back(view.get());
  // A web view the shell lets go (the settings window after a reset) leaves
  // the list when its widget is destroyed with its window.
  struct Entry {
    GtkUi* ui;
    GtkShellWebView* view;
  };
  // The Entry is deleted by the destroy notify when the handler goes away with the widget.
  g_signal_connect_data(view->gtk(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* entry = static_cast<Entry*>(data);
                          std::erase(entry->ui->views_, entry->view);
                        }),
                        new Entry{this, view.get()},
                        [](gpointer data, GClosure*) { delete static_cast<Entry*>(data); }, GConnectFlags{});
  return view;
}

void GtkUi::install_menu(const std::vector<Menu>& menus, std::function<void(MenuAction)> activate) {
  // Stored before any action exists, since bindings read it through a pointer.
  activate_ = std::move(activate);
  GObjectPtr<GMenu> bar(g_menu_new());
  for (const auto& menu : menus) {
    // An item with an empty title ends the current section: the section is appended to the submenu
    // and a fresh one is started, so GTK draws a separator between them.
    GObjectPtr<GMenu> submenu(g_menu_new());
    GObjectPtr<GMenu> section(g_menu_new());
    for (const auto& item : menu.items) {
      if (item.title.empty()) {
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        section = GObjectPtr<GMenu>(g_menu_new());
        continue;
      }
      const std::string name = action_name(item.action);
      // One GSimpleAction per item. Adding it to the app's action map replaces any earlier action
      // with the same name, as happens when the menu is installed again.
      GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
      auto* binding = new ActionBinding{this, item.action, &activate_};
      g_signal_connect_data(
          action.get(), "activate",
          G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) {
            auto* b = static_cast<ActionBinding*>(d);
            // Editing commands go straight to the web view of the active window and never reach
            // the callback.
            switch (b->action) {
              case MenuAction::Undo: b->ui->edit_command(WEBKIT_EDITING_COMMAND_UNDO); return;
              case MenuAction::Cut: b->ui->edit_command(WEBKIT_EDITING_COMMAND_CUT); return;
              case MenuAction::Copy: b->ui->edit_command(WEBKIT_EDITING_COMMAND_COPY); return;
              case MenuAction::Paste: b->ui->edit_command(WEBKIT_EDITING_COMMAND_PASTE); return;
              case MenuAction::SelectAll: b->ui->edit_command(WEBKIT_EDITING_COMMAND_SELECT_ALL); return;
              default: break;
            }
            GtkWindow* active = gtk_application_get_active_window(b->ui->app_);
            switch (b->action) {
              case MenuAction::Hide:
                // Hides every window of the application, not only the active one.
                for (GList* l = gtk_application_get_windows(b->ui->app_); l; l = l->next) gtk_widget_hide(GTK_WIDGET(l->data));
                return;
              case MenuAction::CloseWindow:
                if (active) gtk_window_close(active);
                return;
              case MenuAction::Minimize:
                if (active) gtk_window_iconify(active);
                return;
              case MenuAction::Zoom:
                // Zoom toggles maximize, and only for resizable windows.
                if (active && gtk_window_get_resizable(active)) {
                  if (gtk_window_is_maximized(active)) gtk_window_unmaximize(active);
                  else gtk_window_maximize(active);
                }
                return;
              default:
                // Anything not handled here goes to the callback, if one was given.
                if (*b->activate) (*b->activate)(b->action);
            }
          }),
          binding, [](gpointer d, GClosure*) { delete static_cast<ActionBinding*>(d); }, GConnectFlags(0));
      g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
      const std::string detailed = "app." + name;
      if (!item.key.empty()) {
        // Primary is Ctrl on Linux, and ',' is spelled by its key name: key "q" binds <Primary>q,
        // and "," binds <Primary>comma.
        const std::string accel = "<Primary>" + (item.key == "," ? std::string("comma") : item.key);
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
      }
      if (item.hidden) {
        // Kept out of the menu until it is shown, remembered with its place.
        hidden_items_[item.action] = {section, g_menu_model_get_n_items(G_MENU_MODEL(section.get()))};
        g_object_set_data_full(G_OBJECT(action.get()), "vesk-title", g_strdup(item.title.c_str()), g_free);
        continue;
      }
      g_menu_append(section.get(), item.title.c_str(), detailed.c_str());
    }
    g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
    // A menu without a title is labeled "Vesk".
    g_menu_append_submenu(bar.get(), menu.title.empty() ? "Vesk" : menu.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar.get()));
}

void GtkUi::set_menu_item_visible(MenuAction action, bool visible) {
  auto it = hidden_items_.find(action);
  // Only items hidden at install can be toggled; any other action is ignored.
  if (it == hidden_items_.end()) return;
  GMenu* section = it->second.first.get();
  const std::string detailed = std::string("app.") + action_name(action);
  GAction* a = g_action_map_lookup_action(G_ACTION_MAP(app_), action_name(action));
  // The title is null when there is no action or no stored title, and then nothing is inserted.
  const char* title = a ? static_cast<const char*>(g_object_get_data(G_OBJECT(a), "vesk-title")) : nullptr;
  // Remove any copy first, then insert at its place when shown.
  for (int i = g_menu_model_get_n_items(G_MENU_MODEL(section)) - 1; i >= 0; --i) {
    GCharPtr target;
    char* raw = nullptr;
    if (g_menu_model_get_item_attribute(G_MENU_MODEL(section), i, G_MENU_ATTRIBUTE_ACTION, "s", &raw)) {
      // The attribute string is newly allocated and freed by `target`.
      target.reset(raw);
      if (detailed == target.get()) g_menu_remove(section, i);
    }
  }
  // Hiding ends after the removal.
  if (visible && title) g_menu_insert(section, it->second.second, title, detailed.c_str());
}

void GtkUi::set_menu_item_title(MenuAction action, const std::string& title) {
  GAction* a = g_action_map_lookup_action(G_ACTION_MAP(app_), action_name(action));
  // Only the stored title changes; a shown entry keeps its old label until set_menu_item_visible
  // shows it again.
  if (a) g_object_set_data_full(G_OBJECT(a), "vesk-title", g_strdup(title.c_str()), g_free);
}

void GtkUi::edit_command(const char* command) {
  if (!command) return;
  GtkWindow* active = gtk_application_get_active_window(app_);
  for (auto* view : views_) {
    // The first tracked view inside the active window gets the command. With no active window,
    // none matches and nothing happens.
    if (gtk_widget_get_toplevel(GTK_WIDGET(view->gtk())) == GTK_WIDGET(active)) {
      webkit_web_view_execute_editing_command(view->gtk(), command);
      return;
    }
  }
}

void GtkUi::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkUi*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is looked up as an empty string.
  auto result = self->assets_.load(uri ? uri : "");
  if (auto* error = std::get_if<app::AssetError>(&result)) {
    // Every error other than BadUrl is reported as a missing file, with code 2.
    const bool bad_url = *error == app::AssetError::BadUrl;
    GErrorPtr e(g_error_new_literal(asset_error_quark(), bad_url ? 1 : 2,
                                    bad_url ? "The address is not part of the app" : "The file does not exist"));
    webkit_uri_scheme_request_finish_error(request, e.get());
    return;
  }
  auto& asset = std::get<app::Asset>(result);
  const auto length = static_cast<gint64>(asset.bytes.size());
  // The bytes are copied into a GBytes that owns them, so the response never points into `asset`,
  // which goes out of scope on return.
  GBytesPtr bytes(g_bytes_new_take(g_memdup2(asset.bytes.data(), asset.bytes.size()), asset.bytes.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  // Every asset is labeled UTF-8, e.g. "text/html; charset=utf-8".
  const std::string type = asset.mime_type + "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void GtkUi::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  ApplicationInfoRef info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "vesk");
  // Reports version 0.1.0 to the automation client.
  webkit_application_info_set_version(info.get(), 0, 1, 0);
  webkit_automation_session_set_application_info(session, info.get());
  // The GtkUi passed along as data answers the session's requests for a view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

WebKitWebView* GtkUi::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The session drives the workspace, the first view the app made.
  auto* self = static_cast<GtkUi*>(data);
  // Destroyed views leave views_, so front is the oldest view still alive; with none, the session
  // gets null.
  return self->views_.empty() ? nullptr : self->views_.front()->gtk();
}

}  // namespace vesk::linux_ui

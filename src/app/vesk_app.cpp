/*
 * Runs the app shell: the menu, the workspace window and its web view, and the settings and quick
 * chat views, routing whatever those views ask for. Every view gets the same hooks, which send
 * script messages to the router, navigations through decide_navigation, dialogs to the window that
 * owns the asking view, and ended processes to that view's PageRecovery. Closing and quitting
 * first probe the workspace page for an unsaved or saving document and may show a prompt.
 * Callbacks hold a weak copy of alive_ and do nothing once the app is gone. launch creates window_
 * and web_view_, which the show, command, close and quit paths dereference.
 */
#include "app/vesk_app.h"

#include "app/globals.h"
#include "app/navigation.h"
#include "base/url.h"

namespace vesk::app {

using platform::MenuAction;

VeskApp::VeskApp(EventLoop& loop, platform::Ui& ui, platform::Desktop& desktop, bridge::Settings& settings,
                 BundleInfo bundle, AppOptions options)
    : loop_(loop),
      ui_(ui),
      desktop_(desktop),
      settings_(settings),
      bundle_(std::move(bundle)),
      options_(std::move(options)) {
  // The report handler gets this object as its bridge::Host, through which it finds the workspace
  // view.
  report_ = std::make_unique<ProblemReport>(*this, desktop_, options_.report_page);
  router_.set_reply_handler("veskReport", [this](const bridge::Request& r, platform::WebView* from,
                                                 bridge::Reply reply) { report_->handle(r, from, std::move(reply)); });
  // The notice reaches the window through a function, so it sees whichever workspace window exists
  // at call time, null before launch.
  settings_notice_ = std::make_unique<bridge::SettingsNotice>(
      settings_, loop_, desktop_, [this] { return window_.get(); },
      [this](std::string_view k) { return localized(k); });
}

VeskApp::~VeskApp() { *alive_ = false; }

void VeskApp::add_observer(bridge::ShellObserver& observer) { observers_.push_back(&observer); }

void VeskApp::remove_observer(bridge::ShellObserver& observer) { std::erase(observers_, &observer); }

void VeskApp::workspace_visibility_changed() {
  // The loop runs over a copy, so an observer that removes itself during the call does not break
  // it.
  for (auto* observer : std::vector(observers_)) observer->workspace_visibility_changed();
}

bridge::WebViews VeskApp::web_views() const {
  return bridge::WebViews{web_view_.get(), settings_web_view_.get(), quick_web_view_.get()};
}

platform::WebViewHooks VeskApp::hooks() {
  platform::WebViewHooks h;
  h.message = [this](platform::WebView& from, const std::string& handler, std::optional<Json> body,
                     std::optional<platform::ReplySink> reply) {
    on_script_message(from, handler, std::move(body), std::move(reply));
  };
  h.navigation = [this](const std::string& url, bool is_link) {
    // CancelAndOpenExternally hands the address to the desktop and still refuses it in the view.
    switch (decide_navigation(url, is_link)) {
      case NavigationDecision::Allow: return true;
      case NavigationDecision::CancelAndOpenExternally: desktop_.open_uri(url); return false;
      case NavigationDecision::Cancel: return false;
    }
    // Reached only for a value outside the enum's three cases.
    return false;
  };
  h.new_window = [this](const std::string& url) {
    // No view is ever created for a new window: an https address opens externally and anything
    // else is dropped.
    if (open_new_window_externally(url)) desktop_.open_uri(url);
  };
  h.alert = [this](platform::WebView& from, const std::string& message, std::function<void()> done) {
    on_alert(from, message, std::move(done));
  };
  h.confirm = [this](platform::WebView& from, const std::string& message, std::function<void(bool)> done) {
    on_confirm(from, message, std::move(done));
  };
  h.choose_files = [this](platform::WebView&, bool multiple,
                          std::function<void(std::optional<std::vector<std::string>>)> done) {
    // Whichever view asks, the chooser belongs to the workspace window.
    desktop_.choose_files(*window_, multiple, std::move(done));
  };
  h.process_ended = [this](platform::WebView& view) { on_process_ended(view); };
  return h;
}

void VeskApp::launch() {
  // 1-2: defaults for this run, and the one-time reminders migration.
  settings_.register_defaults({{bridge::keys::kMenuBar, true}, {bridge::keys::kFloatingButton, true}});
  settings_.migrate_reminders();
  // Strings must be loaded before install_menu, which localizes every title. With no resources, an
  // empty folder path is passed.
  strings_ = Strings(bundle_.resources.empty() ? std::filesystem::path() : bundle_.resources / "strings",
                     preferred_languages(settings_, desktop_.preferred_languages()));

  // 3: the main menu.
  install_menu();

  // 4-5: the workspace window; a profile shows in its title.
  platform::WindowSpec layout;
  layout.width = 1152;
  layout.height = 768;
  layout.min_width = 900;
  layout.min_height = 600;
  // For example, a profile "work" gives the title "Vesk (work)".
  layout.title = options_.profile ? "Vesk (" + *options_.profile + ")" : "Vesk";
  layout.autosave_name = "VeskDesktopWorkspace";
  window_ = ui_.create_window(layout);
  platform::WindowEvents events;
  events.should_close = [this] { return workspace_should_close(); };
  // Observers hear of the close at once. The visibility update is posted to a later loop turn and
  // skipped if the app has been destroyed by then.
  events.will_close = [this, alive = std::weak_ptr<bool>(alive_)] {
    for (auto* observer : std::vector(observers_)) observer->workspace_closed();
    loop_.post([this, alive] {
      if (alive.lock()) workspace_visibility_changed();
    });
  };
  events.did_minimize = [this] { workspace_visibility_changed(); };
  events.did_deminimize = [this] { workspace_visibility_changed(); };
  events.did_become_key = [this] { workspace_visibility_changed(); };
  window_->set_events(std::move(events));

  // 6-10: the shared configuration (site data, scheme, handlers, globals) is
  // the Ui's; the workspace view is built on it.
  web_view_ = ui_.create_web_view(*window_, hooks());

  // 11-12
  web_view_->load("vesk://app/");
  window_->present();

  // 13-15: the status item, global shortcuts and the updater start here once
  // those subsystems exist.
}

void VeskApp::install_menu() {
  // The Check for Updates item is created hidden, and on_menu runs it only when
  // update_menu_action_ is set.
  auto item = [this](const char* title, MenuAction action, const char* key = "", bool hidden = false) {
    return platform::MenuItem{localized(title), action, key, hidden};
  };
  platform::MenuItem separator{};
  std::vector<platform::Menu> menus = {
      {"",
       {item("About Vesk", MenuAction::About), item("Check for Updates…", MenuAction::CheckForUpdates, "", true),
        separator, item("Settings…", MenuAction::Settings, ","), separator, item("Hide Vesk", MenuAction::Hide, "h"),
        item("Quit Vesk", MenuAction::Quit, "q")}},
      {localized("File"),
       {item("New Side Chat", MenuAction::NewSideChat, "n"), item("Close Window", MenuAction::CloseWindow, "w")}},
      {localized("Edit"),
       {item("Undo", MenuAction::Undo, "z"), item("Cut", MenuAction::Cut, "x"), item("Copy", MenuAction::Copy, "c"),
        item("Paste", MenuAction::Paste, "v"), item("Select All", MenuAction::SelectAll, "a")}},
      {localized("View"), {item("Search", MenuAction::Search, "k"), item("Main Chat", MenuAction::MainChat, "1")}},
      {localized("Window"), {item("Minimize", MenuAction::Minimize, "m"), item("Zoom", MenuAction::Zoom)}},
  };
  ui_.install_menu(menus, [this](MenuAction action) { on_menu(action); });
}

void VeskApp::on_menu(MenuAction action) {
  switch (action) {
    case MenuAction::About: show_about(); break;
    case MenuAction::Settings: show_settings(std::nullopt); break;
    case MenuAction::NewSideChat: command("new-chat"); break;
    case MenuAction::Search: command("search"); break;
    case MenuAction::MainChat: command("main-chat"); break;
    case MenuAction::Quit: request_quit(); break;
    // Does nothing while no update action has been installed.
    case MenuAction::CheckForUpdates:
      if (update_menu_action_) update_menu_action_();
      break;
    // The rest act on the focused window or view inside the Ui.
    default: break;
  }
}

namespace {

// Boolean() turns a missing global into false, so the page answers with exactly two booleans.
constexpr char kCloseProbe[] =
    "({dirty: Boolean(window.__VESK_HAS_UNSAVED_DOCUMENT__), saving: Boolean(window.__VESK_DOCUMENT_SAVING__)})";

}  // namespace

// The first request is always refused and starts a probe. On approval, closing_approved_ is true
// around window_->close(), so the nested should_close lets it through, and is then cleared so
// later closes are probed again. While a prompt is open, requests are refused without another
// probe.
bool VeskApp::workspace_should_close() {
  if (closing_approved_) return true;
  if (discard_prompt_open_) return false;
  decide_on_probe([this](bool approved) {
    if (!approved) return;
    closing_approved_ = true;
    window_->close();
    closing_approved_ = false;
  });
  return false;
}

// A quit asked for during an open prompt is dropped, not queued. A refusal here or below also
// clears relaunch_after_update_.
void VeskApp::request_quit() {
  if (discard_prompt_open_) {
    relaunch_after_update_ = false;
    return;
  }
  decide_on_probe([this](bool approved) {
    if (!approved) {
      relaunch_after_update_ = false;
      return;
    }
    // A copy: an observer may remove itself while it is told.
    for (auto* observer : std::vector(observers_)) observer->will_terminate(relaunch_after_update_);
    // Observers are told before the desktop quits.
    desktop_.quit();
  });
}

void VeskApp::decide_on_probe(std::function<void(bool)> decide) {
  // A page whose process ended holds no document: nothing can be lost, and
  // nothing would ever answer the probe.
  if (workspace_recovery_.ended()) return decide(true);
  web_view_->evaluate(
      kCloseProbe, [this, alive = std::weak_ptr<bool>(alive_), decide = std::move(decide)](std::optional<Json> result) {
        // If the app is gone by the time the page answers, no decision is made.
        if (!alive.lock()) return;
        // A failed evaluation on a page that has since ended counts as approval, since no document
        // is left.
        if (!result && workspace_recovery_.ended()) return decide(true);
        // Anything unexpected keeps the workspace open.
        if (!result || !result->is_object()) return decide(false);
        // Any non-boolean member refuses, even one the probe does not name.
        for (const auto& [key, value] : result->items()) {
          if (!value.is_boolean()) return decide(false);
        }
        // Missing keys count as false.
        const bool dirty = result->value("dirty", false);
        const bool saving = result->value("saving", false);
        if (!dirty) return decide(true);
        // Checked again after the evaluation: another probe may have opened a prompt in the
        // meantime, and this one declines instead of stacking a second prompt.
        if (discard_prompt_open_) return decide(false);
        discard_prompt_open_ = true;
        // While saving, the only button is Keep Open and the answer is always no.
        if (saving) {
          desktop_.alert(*window_,
                         {localized("The document is still being saved."),
                          localized("Wait for KT to confirm the result before closing the workspace."),
                          {localized("Keep Open")}},
                         [this, decide](int) {
                           discard_prompt_open_ = false;
                           decide(false);
                         });
          return;
        }
        desktop_.alert(*window_,
                       {localized("This document has unsaved changes."),
                        localized("Keep editing to save your work, or discard the draft. The saved cloud document will "
                                  "not be changed."),
                        {localized("Keep Editing"), localized("Discard Draft")}},
                       [this, decide](int button) {
                         discard_prompt_open_ = false;
                         // Button 1 is Discard Draft; any other answer keeps the document.
                         if (button != 1) return decide(false);
                         // The page is told to discard its draft, and approval follows only when
                         // that script ran or the page has ended.
                         web_view_->evaluate("window.dispatchEvent(new Event('vesk-discard-document'))",
                                             [this, decide](std::optional<Json> ran) {
                                               // A draft whose page is gone is discarded already.
                                               decide(ran.has_value() || workspace_recovery_.ended());
                                             });
                       });
      });
}

// The quick chat panel goes away when the shell brings one of its own windows
// forward, whether or not the window manager moves the focus.
void VeskApp::quick_chat_should_hide() {
  for (auto* observer : std::vector(observers_)) observer->quick_chat_should_hide();
}

void VeskApp::show_workspace() {
  quick_chat_should_hide();
  // The window is unminimized before it is presented, then visibility observers are updated.
  if (window_->minimized()) window_->unminimize();
  window_->present();
  workspace_visibility_changed();
}

void VeskApp::command(const std::string& name) {
  quick_chat_should_hide();
  window_->present();
  bridge::send_json_event(web_view_.get(), "vesk-command", Json(name));
}

void VeskApp::show_about() {
  desktop_.activate_app();
  auto commit = bundle_.string_key("VeskCommit");
  // A missing or empty commit key passes an empty string.
  desktop_.about(commit && !commit->empty() ? *commit : std::string());
}

void VeskApp::show_settings(std::optional<std::string> section) {
  // Section "general" gives "#/settings/general".
  const std::string fragment = section ? "#/settings/" + *section : "#/settings";
  // An existing view moves to a section only when one is named; without one it keeps its current
  // page. A new view is created below and loads the fragment directly.
  if (section && settings_web_view_) settings_web_view_->evaluate("location.hash = '" + fragment + "'");
  if (!settings_window_) {
    platform::WindowSpec layout;
    layout.width = 800;
    layout.height = 600;
    layout.resizable = false;
    layout.minimizable = false;
    layout.title = localized("Settings");
    settings_window_ = ui_.create_window(layout);
    settings_web_view_ = ui_.create_web_view(*settings_window_, hooks());
    settings_web_view_->load("vesk://app/" + fragment);
  }
  quick_chat_should_hide();
  // The window is centred over the workspace only when it is hidden and the workspace is visible.
  // With the workspace at x 100 and 1152 wide and the settings window 800 wide, x = 100 + 576 −
  // 400 = 276.
  if (!settings_window_->visible() && window_->visible()) {
    const auto ws = window_->frame();
    const auto own = settings_window_->frame();
    double x = ws.x + ws.width / 2 - own.width / 2;
    double y = ws.y + ws.height / 2 - own.height / 2;
    const auto area = window_->work_area();
    // Clamped so the window's left and right edges stay within the work area where they fit.
    x = std::min(std::max(x, area.x), area.x + area.width - own.width);
    y = std::min(std::max(y, area.y), area.y + area.height - own.height);
    settings_window_->move_to(x, y);
  }
  settings_window_->present();
}

// Returns null for a null view, for an unknown view, and for the quick view once forget_quick_view
// has run.
platform::Window* VeskApp::window_of(const platform::WebView* view) const {
  if (view && view == web_view_.get()) return window_.get();
  if (view && view == settings_web_view_.get()) return settings_window_.get();
  if (view && view == quick_web_view_.get()) return quick_window_;
  return nullptr;
}

void VeskApp::on_script_message(platform::WebView& from, const std::string& handler, std::optional<Json> body,
                                std::optional<platform::ReplySink> reply) {
  // The web process lets only the main frame of a vesk://app page post, so
  // the frame's origin is the page's.
  bridge::ScriptMessage message{handler, std::move(body), &from, {}};
  message.frame.is_main_frame = true;
  // An address that does not parse leaves the frame's protocol and host as constructed.
  if (auto url = parse_url(from.uri())) {
    message.frame.protocol = url->scheme;
    message.frame.host = url->host;
  }
  // A message with a reply sink goes through receive_with_reply, and the sink is wrapped so the
  // handler can answer.
  if (reply) {
    router_.receive_with_reply(message, bridge::Reply(std::move(*reply)));
  } else {
    router_.receive(message);
  }
}

void VeskApp::on_alert(platform::WebView& from, const std::string& message, std::function<void()> done) {
  auto* window = window_of(&from);
  // With no owning window, or with a sheet already attached, the alert is answered at once without
  // being shown.
  if (!window || window->sheet_attached()) {
    done();
    return;
  }
  desktop_.alert(*window, {message, "", {localized("OK")}}, [done = std::move(done)](int) { done(); });
}

void VeskApp::on_confirm(platform::WebView& from, const std::string& message, std::function<void(bool)> done) {
  auto* window = window_of(&from);
  // Under the same conditions a confirm answers false.
  if (!window || window->sheet_attached()) {
    done(false);
    return;
  }
  // Button 0 is OK, so only OK confirms.
  desktop_.alert(*window, {message, "", {localized("OK"), localized("Cancel")}},
                 [done = std::move(done)](int button) { done(button == 0); });
}

// The quick view has no recovery, so on_process_ended only tells observers about it.
PageRecovery* VeskApp::recovery_of(const platform::WebView* view) {
  if (view && view == web_view_.get()) return &workspace_recovery_;
  if (view && view == settings_web_view_.get()) return &settings_recovery_;
  return nullptr;
}

void VeskApp::on_process_ended(platform::WebView& view) {
  // Observers are told first, for every view, including those without recovery.
  for (auto* observer : std::vector(observers_)) observer->page_ended(view);
  auto* recovery = recovery_of(&view);
  auto* window = window_of(&view);
  if (!recovery || !window) return;
  // The reload holds raw pointers to the view and its recovery, guarded only by the app's alive
  // flag.
  auto reload = [this, alive = std::weak_ptr<bool>(alive_), view = &view, recovery] {
    if (!alive.lock()) return;
    recovery->reloading();
    view->reload();
  };
  if (recovery->process_ended(loop_.now()) == Recovery::ReloadNow) {
    // This notice carries no button.
    window->show_notice({localized("The page stopped unexpectedly and was reloaded."), "", nullptr});
    // On a later turn: the view first fails what still waits on the old page.
    loop_.post(std::move(reload));
    return;
  }
  // It ended again soon after a reload: reloading by itself could loop.
  window->show_notice(
      {localized("The page stopped unexpectedly."), localized("Reload"), [window, reload = std::move(reload)] {
         // The notice is hidden before the reload starts.
         window->hide_notice();
         reload();
       }});
}

platform::WebView* VeskApp::create_quick_view(platform::Window& panel) {
  // The panel is only referenced; the caller keeps it.
  quick_window_ = &panel;
  quick_web_view_ = ui_.create_web_view(panel, hooks());
  return quick_web_view_.get();
}

void VeskApp::forget_quick_view() {
  // The view is destroyed, and the panel pointer is then cleared so window_of no longer maps to
  // it.
  quick_web_view_.reset();
  quick_window_ = nullptr;
}

void VeskApp::forget_settings() {
  // Does nothing when no settings window exists.
  if (!settings_window_) return;
  settings_window_->close();
  settings_web_view_.reset();
  settings_window_.reset();
  // A fresh recovery means the next settings view's first ended process reloads at once.
  settings_recovery_ = PageRecovery();
}

}  // namespace vesk::app

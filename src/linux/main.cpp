// Vesk's entry point: finds the bundle, reads the command line and starts the
// application on the GTK main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/bundle_assets.h"
#include "app/bundle_info.h"
#include "app/globals.h"
#include "app/localized.h"
#include "app/profile.h"
#include "app/vesk_app.h"
#include "bridge/credentials_install.h"
#include "bridge/settings.h"
#include "computer/install.h"
#include "bridge/consent_queue.h"
#include "bridge/consent_store.h"
#include "connectors/install.h"
#include "linux/consent_dialog.h"
#include "linux/eds_calendar.h"
#include "linux/geocode_place.h"
#include "linux/geoclue_location.h"
#include "linux/computer_ui_gtk.h"
#include "linux/glib_loop.h"
#include "linux/gobject_ptr.h"
#include "linux/gtk_desktop.h"
#include "linux/gtk_ui.h"
#include "linux/idle_inhibitor.h"
#include "linux/libsecret_store.h"
#include "linux/archive_unpacker.h"
#include "linux/processes_linux.h"
#include "linux/received_input_gdk.h"
#include "linux/soup_http_client.h"
#include "update/install.h"
#include "linux/display_probe.h"
#include "linux/route_adapters.h"
// Presence: windows, appearance, badge, export, login item, reset.
#include "linux/appearance_gtk.h"
#include "linux/autostart.h"
#include "linux/floating_button_gtk.h"
#include "linux/launcher_entry.h"
#include "linux/quick_panel_gtk.h"
#include "linux/save_dialog_gtk.h"
#include "linux/site_data_webkit.h"
#include "linux/tray_item.h"
#include "linux/x11/hot_keys.h"
#include "presence/install.h"
// Voice.
#include "linux/pocketsphinx_recognizer.h"
#include "linux/pulse_capture.h"
#include "linux/pulse_cues.h"
#include "linux/speechd_output.h"
#include "voice/install.h"
// Packaging: the command line answered before GTK, the bundle check, the
// launcher's actions and the window icon.
#include <functional>
#include <iostream>
#include <optional>

#include "linux/bundle_check.h"
#include "linux/command_line.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

struct Process {
  std::vector<std::string> args;
  bool automation = false;
  std::optional<std::string> profile;
  fs::path bundle;
  std::unique_ptr<linux_ui::GlibLoop> loop;
  std::unique_ptr<bridge::Settings> settings;
  std::unique_ptr<linux_ui::GtkDesktop> desktop;
  std::unique_ptr<linux_ui::GtkUi> ui;
  // The desktop services computer use runs on, of the route the session
  // probe chose.
  std::unique_ptr<platform::Screen> screen;
  std::unique_ptr<platform::Input> input;
  std::unique_ptr<platform::Apps> apps;
  platform::DisplayRoute route = platform::DisplayRoute::none;
  std::unique_ptr<linux_ui::IdleInhibitor> power;
  std::unique_ptr<linux_ui::GtkComputerUi> computer_ui;
  std::unique_ptr<linux_ui::GdkReceivedInput> received_input;
  // The local connectors' stores and the person's own answers.
  std::unique_ptr<bridge::ConsentStore> consent;
  std::unique_ptr<linux_ui::GtkConsentPrompt> consent_dialog;
  // Every subsystem asks through the one queue: one question on screen at a time.
  std::unique_ptr<bridge::ConsentQueue> consent_prompt;
  std::unique_ptr<linux_ui::EdsCalendarStore> calendar_store;
  std::unique_ptr<linux_ui::GeoclueLocation> location_source;
  std::unique_ptr<linux_ui::GeocodePlaces> geocoder;
  // Dictation: the sound server's microphones, the recognizer, the cues.
  std::unique_ptr<linux_ui::PulseCapture> capture;
  std::unique_ptr<linux_ui::PocketsphinxRecognizer> recognizer;
  std::unique_ptr<linux_ui::PulseCues> sounds;
  // What self-update runs on.
  std::unique_ptr<linux_ui::SoupHttpClient> http;
  std::unique_ptr<linux_ui::LibarchiveUnpacker> unpacker;
  std::unique_ptr<linux_ui::LinuxProcesses> processes;
  // The desktop services presence runs on.
  std::unique_ptr<linux_ui::GtkAppearance> appearance;
  std::unique_ptr<linux_ui::LauncherEntry> badge;
  std::unique_ptr<linux_ui::GtkSaveDialog> save_dialog;
  std::unique_ptr<linux_ui::Autostart> autostart;
  std::unique_ptr<linux_ui::WebKitSiteData> site_data;
  std::unique_ptr<linux_ui::X11HotKeys> hot_keys;
  std::unique_ptr<app::VeskApp> app;
  // Destroyed first: they hold the app and the services above.
  std::vector<std::unique_ptr<bridge::Installed>> subsystems;
  // Stops dictation and speech for the device reset and the quick chat hand-over.
  voice::VoiceControl* voice = nullptr;
  // Packaging: the launcher action asked for on this instance's own command
  // line, run once the app is up; what the "quick-chat" action does.
  std::optional<std::string> pending_action;
  std::function<void()> toggle_quick_chat;
};

// The desktop entry this app is installed under.
constexpr const char* kOwnDesktopEntry = "app.vesk.desktop.desktop";

fs::path bundle_root() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path();
}

// What the bundle's information keys say about updating.
update::UpdateBundle update_bundle(const app::BundleInfo& info, const fs::path& root) {
  update::UpdateBundle b;
  b.root = root;
  b.identifier = info.string_key("CFBundleIdentifier");
  b.build = info.string_key("CFBundleVersion");
  b.domain = info.string_key("VeskUpdateDomain").value_or("");
  if (auto feeds = info.keys.find("VeskUpdateFeeds"); feeds != info.keys.end() && feeds->is_array()) {
    for (const auto& f : *feeds) {
      if (f.is_string()) b.feeds.push_back(f.get<std::string>());
    }
  }
  b.download_page = info.string_key("VeskDownloadPage").value_or("");
  b.public_key = info.string_key("VeskUpdatePublicKey").value_or("");
  return b;
}

// Packaging: every window shows the app's icon; a bundle that is not
// installed finds it among its own resources.
void use_app_icon(const fs::path& resources) {
  std::error_code ec;
  if (fs::is_directory(resources / "icons", ec))
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), (resources / "icons").c_str());
  gtk_window_set_default_icon_name("app.vesk.desktop");
}

// Packaging: the desktop entry's actions, run in the primary instance
// whether they were asked for on its own command line or by a second launch.
void add_launcher_actions(GtkApplication* gtk_app, Process& p) {
  static const GActionEntry entries[] = {
      {.name = "quick-chat",
       .activate =
           +[](GSimpleAction*, GVariant*, gpointer data) {
             auto& proc = *static_cast<Process*>(data);
             if (proc.toggle_quick_chat) proc.toggle_quick_chat();
           }},
      {.name = "settings",
       .activate =
           +[](GSimpleAction*, GVariant*, gpointer data) {
             auto& proc = *static_cast<Process*>(data);
             if (proc.app) proc.app->show_settings(std::nullopt);
           }},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(gtk_app), entries, G_N_ELEMENTS(entries), &p);
}

void start(GtkApplication* gtk_app, Process& p) {
  p.loop = std::make_unique<linux_ui::GlibLoop>();
  use_app_icon(p.bundle / "share" / "vesk");
  p.settings = std::make_unique<bridge::Settings>(fs::path(g_get_user_config_dir()) / "vesk" / "settings.json");
  p.desktop = std::make_unique<linux_ui::GtkDesktop>(gtk_app);

  fs::path resources = p.bundle / "share" / "vesk";
  auto info = app::BundleInfo::load(resources);

  app::GlobalsInput globals;
  globals.version = info.string_key("CFBundleShortVersionString");
  globals.host_name = p.desktop->host_name();
  globals.system = p.desktop->system_version();
  globals.languages = app::preferred_languages(*p.settings, p.desktop->preferred_languages());

  const std::string folder = p.profile ? app::profile_folder_name(*p.profile) : "default";
  linux_ui::UiConfig config;
  config.resources = resources;
  config.extensions_dir = p.bundle / "lib" / "vesk" / "web-extensions";
  config.data_dir = fs::path(g_get_user_data_dir()) / "vesk" / folder;
  config.cache_dir = fs::path(g_get_user_cache_dir()) / "vesk" / folder;
  config.automation = p.automation;
  config.user_scripts = app::global_scripts(globals);

  app::BundleAssets assets(info.resources, [desktop = p.desktop.get()](std::string_view ext) {
    return desktop->mime_type_for_extension(ext);
  });
  p.ui = std::make_unique<linux_ui::GtkUi>(gtk_app, *p.settings, std::move(config), std::move(assets));

  update::UpdateBundle updates = update_bundle(info, p.bundle);

  app::AppOptions options;
  options.profile = p.profile;
  options.report_page = info.string_key("VeskReportPage").value_or("");
  // The reverse geocoding service the location connector names places with.
  const std::string geocoder = info.string_key("VeskGeocoder").value_or("");
  const std::string contact = info.string_key("VeskGeocoderContact").value_or("");
  // Presence opens document-service pages only on these host suffixes.
  presence::PresenceOptions presence_options;
  if (const auto domains = info.keys.find("VeskDocumentDomains"); domains != info.keys.end() && domains->is_array()) {
    for (const auto& d : *domains) {
      if (d.is_string()) presence_options.document_domains.push_back(d.get<std::string>());
    }
  }
  p.app = std::make_unique<app::VeskApp>(*p.loop, *p.ui, *p.desktop, *p.settings, std::move(info), options);
  p.subsystems.push_back(bridge::install_credentials(*p.app, std::make_shared<linux_ui::LibsecretStore>()));

  // The route is decided by what the session offers, not by the toolkit's
  // backend: GTK may well run on Xwayland in a Wayland session, where the X
  // server sees none of the desktop's own windows.
  {
    const linux_ui::GObjectPtr<GDBusConnection> session_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    const platform::SessionFacts facts = linux_ui::probe_session(session_bus.get());
    const platform::DisplayRoute route = platform::choose_display_route(facts, linux_ui::offered_routes());
    linux_ui::RouteAdapters adapters = linux_ui::make_route_adapters(
        route, *p.loop, session_bus.get(), {.atspi_windows = p.bundle / "lib" / "vesk" / "vesk-atspi-windows"});
    p.route = adapters.route;
    p.screen = std::move(adapters.screen);
    p.input = std::move(adapters.input);
    p.apps = std::move(adapters.apps);
  }
  p.power = std::make_unique<linux_ui::IdleInhibitor>(gtk_app);
  app::VeskApp* app = p.app.get();
  p.computer_ui = std::make_unique<linux_ui::GtkComputerUi>(
      gtk_app, [app](std::string_view key) { return app->localized(key); });
  // Local connectors: calendar and tasks from Evolution Data Server,
  // location from GeoClue, the person's answers in a file of their own.
  p.consent = std::make_unique<bridge::ConsentStore>(fs::path(g_get_user_config_dir()) / "vesk" / "consent.json");
  p.consent_dialog = std::make_unique<linux_ui::GtkConsentPrompt>(
      gtk_app, [app](std::string_view key) { return app->localized(key); });
  p.consent_prompt = std::make_unique<bridge::ConsentQueue>(*p.loop, *p.consent, *p.consent_dialog);
  p.calendar_store = std::make_unique<linux_ui::EdsCalendarStore>(*p.loop);
  std::string own_id = kOwnDesktopEntry;
  p.location_source = std::make_unique<linux_ui::GeoclueLocation>(own_id.substr(0, own_id.size() - 8));
  p.geocoder = std::make_unique<linux_ui::GeocodePlaces>(*p.loop, geocoder, contact);
  p.computer_ui->on_consent_changed([consent = p.consent.get()](platform::PrivacyPane pane, bool allowed) {
    consent->set(pane == platform::PrivacyPane::calendars            ? "events"
                 : pane == platform::PrivacyPane::reminders          ? "reminders"
                 : pane == platform::PrivacyPane::microphone         ? "microphone"
                 : pane == platform::PrivacyPane::speech_recognition ? "speech"
                                                                     : "location",
                 allowed);
  });
  auto connectors = connectors::install_connectors(
      *p.app, {*p.calendar_store, *p.location_source, *p.geocoder, *p.consent_prompt, *p.consent});
  computer::ConnectorLinks links{&connectors->calendar(), &connectors->location(), p.consent.get()};
  p.subsystems.push_back(std::move(connectors));
  p.received_input = std::make_unique<linux_ui::GdkReceivedInput>();
  auto computer_use = computer::install_computer_use(
      *p.app, {*p.screen, *p.input, *p.apps, *p.power, *p.computer_ui, p.route, p.received_input.get()},
      kOwnDesktopEntry, links);
  computer::InstalledComputer* installed_computer = computer_use.get();
  // The app's own questions take no answer from the assistant's input.
  p.consent_dialog->refuse_allow_when([installed_computer] { return installed_computer->input_is_assistants(); });
  p.computer_ui->refuse_changes_when([installed_computer] { return installed_computer->input_is_assistants(); });
  p.subsystems.push_back(std::move(computer_use));

  // Self-update.
  p.http = std::make_unique<linux_ui::SoupHttpClient>();
  p.unpacker = std::make_unique<linux_ui::LibarchiveUnpacker>();
  p.processes = std::make_unique<linux_ui::LinuxProcesses>();
  linux_ui::GtkUi* ui = p.ui.get();
  auto installed_updates = update::install_updates(
      *p.app,
      update::UpdatePorts{
          .http = *p.http,
          .unpacker = *p.unpacker,
          .processes = *p.processes,
          .open_uri = [desktop = p.desktop.get()](const std::string& uri) { desktop->open_uri(uri); },
          .restart =
              [app] {
                app->set_relaunch_after_update(true);
                app->request_quit();
              },
          .show_settings_general = [app] { app->show_settings("general"); },
          .update_menu =
              [ui](bool visible, const std::string& title) {
                ui->set_menu_item_title(platform::MenuAction::CheckForUpdates, title);
                ui->set_menu_item_visible(platform::MenuAction::CheckForUpdates, visible);
              },
          .now_ms = [] { return static_cast<double>(g_get_real_time()) / 1000.0; }},
      std::move(updates));
  p.app->set_update_menu_action([u = installed_updates.get()] { u->menu_action(); });
  p.subsystems.push_back(std::move(installed_updates));

  // Voice: speech output through Speech Dispatcher; dictation from the
  // sound server's microphones into PocketSphinx, asked for in the app's
  // own consent dialog.
  p.capture = std::make_unique<linux_ui::PulseCapture>();
  p.recognizer = std::make_unique<linux_ui::PocketsphinxRecognizer>();
  p.sounds = std::make_unique<linux_ui::PulseCues>();
  auto voice = voice::install_voice(
      *p.app, {std::make_shared<linux_ui::SpeechdOutput>(*p.loop),
               voice::DictationPorts{*p.capture, *p.recognizer, *p.consent, *p.consent_prompt, p.sounds.get(),
                                     [installed_computer] {
                                       installed_computer->show_privacy(platform::PrivacyPane::microphone);
                                     }}});
  p.voice = voice.get();
  p.subsystems.push_back(std::move(voice));
  // Presence.
  {
    p.appearance = std::make_unique<linux_ui::GtkAppearance>();
    p.badge = std::make_unique<linux_ui::LauncherEntry>(kOwnDesktopEntry);
    p.save_dialog = std::make_unique<linux_ui::GtkSaveDialog>(app->localized("Export"), app->localized("Save"));
    std::vector<std::string> command{(p.bundle / "bin" / "vesk").string()};
    std::string entry = "app.vesk.desktop";
    if (p.profile) {
      command.insert(command.end(), {"--vesk-profile", *p.profile});
      entry += ".profile-" + *p.profile;
    }
    p.autostart = std::make_unique<linux_ui::Autostart>(fs::path(g_get_user_config_dir()) / "autostart",
                                                        entry + ".desktop", std::move(command));
    p.site_data = std::make_unique<linux_ui::WebKitSiteData>(p.ui->context());
    p.hot_keys = std::make_unique<linux_ui::X11HotKeys>();
    auto installed_presence = presence::install_presence(
        *p.app, {*p.desktop, *p.appearance, *p.badge, *p.save_dialog, *p.autostart, *p.site_data},
        {*p.hot_keys, [gtk_app] { return std::make_unique<linux_ui::GtkQuickPanel>(gtk_app); },
         [id = entry](platform::StatusMenu menu) -> std::unique_ptr<platform::StatusItem> {
           return std::make_unique<linux_ui::TrayItem>(id, "app.vesk.desktop", std::move(menu));
         },
         [] { return std::make_unique<linux_ui::GtkFloatingButton>(); }},
        {.show_workspace = [app] { app->show_workspace(); },
         .show_settings = [app](std::optional<std::string> section) { app->show_settings(std::move(section)); },
         .forget_settings = [app] { app->forget_settings(); },
         .make_quick_view = [app](platform::Window& panel) { return app->create_quick_view(panel); },
         .forget_quick_view = [app] { app->forget_quick_view(); },
         .quit = [app] { app->request_quit(); }},
        std::move(presence_options));
    // The reset and the quick chat hand-over stop dictation and speech.
    installed_presence->presence().set_voice(p.voice);
    // Packaging: the launcher's quick chat action.
    p.toggle_quick_chat = [presence = &installed_presence->presence()] {
      if (auto* quick = presence->quick_chat()) quick->toggle();
    };
    p.subsystems.push_back(std::move(installed_presence));
  }
  p.app->launch();
}

}  // namespace

int main(int argc, char** argv) {
  Process p;
  p.args.assign(argv, argv + argc);
  std::vector<std::string> rest(p.args.begin() + 1, p.args.end());
  p.automation = std::find(rest.begin(), rest.end(), "--automation") != rest.end();
  p.profile = app::parse_profile(rest);
  p.bundle = bundle_root();

  // Packaging: --help and --version print and exit without a display; a
  // bundle without its resources says so instead of opening an empty window.
  const auto command = linux_ui::parse_command_line(rest);
  if (command.help) {
    std::cout << linux_ui::help_text();
    return 0;
  }
  const fs::path resources = p.bundle / "share" / "vesk";
  if (const auto problem = linux_ui::bundle_problem(resources)) {
    linux_ui::report_bundle_problem(resources, *problem, !command.version);
    return 1;
  }
  if (command.version) {
    const auto info = app::BundleInfo::load(resources);
    std::cout << linux_ui::version_text(info.string_key("CFBundleShortVersionString"),
                                        info.string_key("CFBundleVersion"), info.string_key("VeskCommit"));
    return 0;
  }
  p.pending_action = command.action;

  std::string id = "app.vesk.desktop";
  if (p.profile) id += ".profile_" + *p.profile;
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  // Under automation every run is its own instance, so a test never hands
  // its session to an app that is still running.
  auto flags = p.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  const linux_ui::GObjectPtr<GtkApplication> gtk_app_ref(gtk_application_new(id.c_str(), flags));
  GtkApplication* gtk_app = gtk_app_ref.get();
  g_set_prgname("vesk");
  g_set_application_name("Vesk");

  // Packaging: a launcher action given to a second launch runs in the
  // instance that already runs, and this one ends.
  add_launcher_actions(gtk_app, p);
  if (p.pending_action && g_application_register(G_APPLICATION(gtk_app), nullptr, nullptr) &&
      g_application_get_is_remote(G_APPLICATION(gtk_app))) {
    g_action_group_activate_action(G_ACTION_GROUP(gtk_app), p.pending_action->c_str(), nullptr);
    // The call is queued on the bus; it must leave before the process does.
    if (GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(gtk_app)))
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    return 0;
  }

  g_signal_connect(gtk_app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer data) {
                     auto& proc = *static_cast<Process*>(data);
                     if (!proc.app) {
                       // Closing every window keeps the app running.
                       g_application_hold(G_APPLICATION(a));
                       start(a, proc);
                       // Packaging: the launcher action this first launch was given.
                       if (proc.pending_action)
                         g_action_group_activate_action(G_ACTION_GROUP(a), proc.pending_action->c_str(), nullptr);
                     } else {
                       proc.app->show_workspace();
                     }
                   }),
                   &p);

  // GIO's shared session connection ends the process when the bus goes away,
  // which would skip the unsaved-document question. The app keeps running
  // without the bus; this reference keeps the setting on the connection
  // GApplication and the other services are handed.
  const linux_ui::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  // A log-out (SIGTERM, SIGHUP) or Ctrl+C quits as the person's Quit does:
  // the page is asked about unsaved documents first.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      auto& proc = *static_cast<Process*>(data);
      if (proc.app) proc.app->request_quit();
      else if (GApplication* running = g_application_get_default()) g_application_quit(running);
      return G_SOURCE_CONTINUE;
    }, &p);
  }

  char* gtk_argv[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(gtk_app), 1, gtk_argv);
  p.subsystems.clear();
  p.app.reset();
  // The desktop services go while the GTK application they use still exists.
  p.sounds.reset();
  p.recognizer.reset();
  p.capture.reset();
  p.geocoder.reset();
  p.location_source.reset();
  p.calendar_store.reset();
  p.consent_prompt.reset();
  p.consent_dialog.reset();
  p.consent.reset();
  p.computer_ui.reset();
  p.power.reset();
  p.apps.reset();
  p.input.reset();
  p.screen.reset();
  p.hot_keys.reset();
  p.site_data.reset();
  p.autostart.reset();
  p.save_dialog.reset();
  p.badge.reset();
  p.appearance.reset();
  p.ui.reset();
  return status;
}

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
#include "app/profile.h"
#include "app/vesk_app.h"
#include "bridge/credentials_install.h"
#include "bridge/settings.h"
#include "computer/install.h"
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
#include "linux/x11_apps.h"
#include "linux/x11_input.h"
#include "linux/x11_screen.h"
// Voice.
#include "linux/speechd_output.h"
#include "voice/install.h"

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
  // The desktop services computer use runs on.
  std::unique_ptr<linux_ui::X11Screen> screen;
  std::unique_ptr<linux_ui::X11Input> input;
  std::unique_ptr<linux_ui::X11Apps> apps;
  std::unique_ptr<linux_ui::IdleInhibitor> power;
  std::unique_ptr<linux_ui::GtkComputerUi> computer_ui;
  // The local connectors' stores and the person's own answers.
  std::unique_ptr<bridge::ConsentStore> consent;
  std::unique_ptr<linux_ui::GtkConsentPrompt> consent_prompt;
  std::unique_ptr<linux_ui::EdsCalendarStore> calendar_store;
  std::unique_ptr<linux_ui::GeoclueLocation> location_source;
  std::unique_ptr<linux_ui::GeocodePlaces> geocoder;
  std::unique_ptr<app::VeskApp> app;
  // Destroyed first: they hold the app and the services above.
  std::vector<std::unique_ptr<bridge::Installed>> subsystems;
  // Stops dictation and speech for the device reset and the quick chat hand-over.
  voice::VoiceControl* voice = nullptr;
};

// The desktop entry this app is installed under.
constexpr const char* kOwnDesktopEntry = "app.vesk.desktop.desktop";

fs::path bundle_root() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path();
}

void start(GtkApplication* gtk_app, Process& p) {
  p.loop = std::make_unique<linux_ui::GlibLoop>();
  p.settings = std::make_unique<bridge::Settings>(fs::path(g_get_user_config_dir()) / "vesk" / "settings.json");
  p.desktop = std::make_unique<linux_ui::GtkDesktop>(gtk_app);

  fs::path resources = p.bundle / "share" / "vesk";
  auto info = app::BundleInfo::load(resources);

  app::GlobalsInput globals;
  globals.version = info.string_key("CFBundleShortVersionString");
  globals.host_name = p.desktop->host_name();
  globals.system = p.desktop->system_version();
  globals.languages = p.desktop->preferred_languages();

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

  app::AppOptions options;
  options.profile = p.profile;
  options.report_page = info.string_key("VeskReportPage").value_or("");
  // The reverse geocoding service the location connector names places with.
  const std::string geocoder = info.string_key("VeskGeocoder").value_or("");
  const std::string contact = info.string_key("VeskGeocoderContact").value_or("");
  p.app = std::make_unique<app::VeskApp>(*p.loop, *p.ui, *p.desktop, *p.settings, std::move(info), options);
  p.subsystems.push_back(bridge::install_credentials(*p.app, std::make_shared<linux_ui::LibsecretStore>()));

  p.screen = std::make_unique<linux_ui::X11Screen>(*p.loop);
  p.input = std::make_unique<linux_ui::X11Input>();
  p.apps = std::make_unique<linux_ui::X11Apps>();
  p.power = std::make_unique<linux_ui::IdleInhibitor>(gtk_app);
  app::VeskApp* app = p.app.get();
  p.computer_ui = std::make_unique<linux_ui::GtkComputerUi>(
      gtk_app, [app](std::string_view key) { return app->localized(key); });
  // Local connectors: calendar and tasks from Evolution Data Server,
  // location from GeoClue, the person's answers in a file of their own.
  p.consent = std::make_unique<bridge::ConsentStore>(fs::path(g_get_user_config_dir()) / "vesk" / "consent.json");
  p.consent_prompt = std::make_unique<linux_ui::GtkConsentPrompt>(
      gtk_app, [app](std::string_view key) { return app->localized(key); });
  p.calendar_store = std::make_unique<linux_ui::EdsCalendarStore>(*p.loop);
  std::string own_id = kOwnDesktopEntry;
  p.location_source = std::make_unique<linux_ui::GeoclueLocation>(own_id.substr(0, own_id.size() - 8));
  p.geocoder = std::make_unique<linux_ui::GeocodePlaces>(*p.loop, geocoder, contact);
  p.computer_ui->on_consent_changed([consent = p.consent.get()](platform::PrivacyPane pane, bool allowed) {
    consent->set(pane == platform::PrivacyPane::calendars   ? "events"
                 : pane == platform::PrivacyPane::reminders ? "reminders"
                                                            : "location",
                 allowed);
  });
  auto connectors = connectors::install_connectors(
      *p.app, {*p.calendar_store, *p.location_source, *p.geocoder, *p.consent_prompt, *p.consent});
  computer::ConnectorLinks links{&connectors->calendar(), &connectors->location()};
  p.subsystems.push_back(std::move(connectors));
  p.subsystems.push_back(computer::install_computer_use(
      *p.app, {*p.screen, *p.input, *p.apps, *p.power, *p.computer_ui}, kOwnDesktopEntry, links));
  // Voice: speech output through Speech Dispatcher.
  auto voice = voice::install_voice(*p.app, {std::make_shared<linux_ui::SpeechdOutput>(*p.loop)});
  p.voice = voice.get();
  p.subsystems.push_back(std::move(voice));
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

  g_signal_connect(gtk_app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer data) {
                     auto& proc = *static_cast<Process*>(data);
                     if (!proc.app) {
                       // Closing every window keeps the app running.
                       g_application_hold(G_APPLICATION(a));
                       start(a, proc);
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
  p.geocoder.reset();
  p.location_source.reset();
  p.calendar_store.reset();
  p.consent_prompt.reset();
  p.consent.reset();
  p.computer_ui.reset();
  p.power.reset();
  p.apps.reset();
  p.input.reset();
  p.screen.reset();
  p.ui.reset();
  return status;
}

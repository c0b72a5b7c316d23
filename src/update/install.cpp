/*
 * Connects the updater to the host. install_updates builds an Installed object that owns a
 * one-thread executor and the Updater, answers "veskUpdate" page requests, and passes each updater
 * change to the pages and, when a menu port is given, to the menu. The updater starts only after
 * the bundle's developer team has been read off the main thread. When the app terminates, a staged
 * update goes to a detached install command unless another instance runs the bundle.
 */
#include "update/install.h"

#include "bridge/page_events.h"
#include "update/install_script.h"
#include "update/installable.h"
#include "update/signing.h"
#include "update/update_handler.h"

namespace fs = std::filesystem;

namespace vesk::update {

namespace {

UpdaterConfig config_of(const UpdateBundle& bundle) {
  UpdaterConfig c;
  c.feeds = bundle.feeds;
  c.domain = bundle.domain;
  // A key that does not decode becomes an empty string, and a bundle without a build number counts
  // as build 0.
  c.public_key = decode_public_key(bundle.public_key).value_or("");
  c.identifier = bundle.identifier;
  c.current = bundle.build ? parse_build_number(*bundle.build) : 0;
  c.bundle_name = bundle.root.filename().string();
  c.staging_root = staging_root_beside(bundle.root);
  return c;
}

}  // namespace

// A trailing slash is dropped first, so "/Apps/Vesk/" and "/Apps/Vesk" both give
// "/Apps/.Vesk.update", a hidden folder beside the bundle.
fs::path staging_root_beside(const fs::path& root) {
  fs::path bundle = root.lexically_normal();
  if (!bundle.has_filename()) bundle = bundle.parent_path();
  return bundle.parent_path() / ("." + bundle.filename().string() + ".update");
}

namespace {

class Installed final : public InstalledUpdates, public bridge::ShellObserver {
 public:
  Installed(bridge::Host& host, UpdatePorts ports, UpdateBundle bundle)
      : host_(host),
        ports_(std::move(ports)),
        bundle_(std::move(bundle)),
        executor_(host.loop(), 1),
        updater_(UpdaterServices{.loop = host.loop(),
                                 .executor = executor_,
                                 .settings = host.settings(),
                                 .http = ports_.http,
                                 .unpacker = ports_.unpacker,
                                 .installable = [root = bundle_.root] { return bundle_installable(root); },
                                 .now_ms = ports_.now_ms},
                 config_of(bundle_)) {
    // Set before anything can start the updater, so no change goes unreported.
    updater_.on_change = [this] { changed(); };
    host.add_observer(*this);
    // The router may keep this handler after the object is gone; once alive_ is destroyed with it,
    // the weak pointer no longer locks and requests are dropped.
    host.router().set_reply_handler(
        "veskUpdate", [this, alive = std::weak_ptr<bool>(alive_)](const bridge::Request& request, platform::WebView*,
                                                                  bridge::Reply reply) {
          if (!alive.lock()) return;
          handle_update_request(updater_, actions(), request, std::move(reply));
        });
    // The self-check hashes the whole bundle: off the main thread. Until it
    // answers the build reports itself unsupported.
    executor_.run<std::optional<std::string>>(
        [root = bundle_.root, key = bundle_.public_key] { return developer_team(root, key); },
        [this](std::optional<std::string> team) {
          updater_.set_team(std::move(team));
          // The updater is started only here, after the team is known, and started_ goes true in
          // the same step.
          updater_.start();
          started_ = true;
          changed();
        });
  }

  ~Installed() override {
    *alive_ = false;
    host_.remove_observer(*this);
  }

  Updater& updater() override { return updater_; }
  bool started() const override { return started_; }

  // With an update staged, the entry restarts the app. Otherwise it forces a check, opens the
  // general settings and asks that page to reveal the update section.
  void menu_action() override {
    if (updater_.has_staged_update()) {
      if (ports_.restart) ports_.restart();
      return;
    }
    updater_.check(true);
    if (ports_.show_settings_general) ports_.show_settings_general();
    if (auto* settings = host_.web_views().settings)
      settings->evaluate(bridge::plain_event_script("vesk-update-reveal"));
  }

  void will_terminate(bool relaunch) override { install_on_exit(relaunch); }

 private:
  UpdateActions actions() {
    return {.open_download_page =
                [this] {
                  if (ports_.open_uri) ports_.open_uri(bundle_.download_page);
                },
            .restart = ports_.restart};
  }

  void changed() {
    bridge::broadcast(host_.web_views(), "vesk-update-changed");
    if (ports_.update_menu) {
      ports_.update_menu(updater_.supported(),
                         host_.localized(updater_.has_staged_update() ? "Restart to Update" : "Check for Updates…"));
    }
  }

  void install_on_exit(bool relaunch) {
    const auto& staged = updater_.staged();
    if (!staged) return;
    std::error_code ec;
    if (!fs::exists(*staged, ec)) return;
    // Another instance still runs this bundle: swapping it now would pull
    // the files from under it.
    if (ports_.processes.instances_of(bundle_.root / "bin" / "vesk") > 1) return;
    ports_.processes.spawn_detached(
        install_command(ports_.processes.own_pid(), bundle_.root.string(), staged->string(), relaunch));
    updater_.forget_staged();
  }

  bridge::Host& host_;
  UpdatePorts ports_;
  UpdateBundle bundle_;
  // Declared before updater_, which is built with a reference to it; members start in this order
  // and are destroyed in reverse, so the executor outlives the updater.
  Executor executor_;
  Updater updater_;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<InstalledUpdates> install_updates(bridge::Host& host, UpdatePorts ports, UpdateBundle bundle) {
  return std::make_unique<Installed>(host, std::move(ports), std::move(bundle));
}

}  // namespace vesk::update

#pragma once
// Puts self-update into the shell: the updater on the platform's HTTP client
// and unpacker, the "veskUpdate" handler, the page events and menu entry,
// and the swap when the app quits with a proven copy staged.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/host.h"
#include "platform/archive_unpacker.h"
#include "platform/http_client.h"
#include "platform/processes.h"
#include "update/updater.h"

namespace vesk::update {

// What the bundle says about updating itself (its information keys).
struct UpdateBundle {
  std::filesystem::path root;  // the running bundle (bin/vesk's parent's parent)
  std::optional<std::string> identifier;
  std::optional<std::string> build;  // "CFBundleVersion"
  std::string domain;
  std::vector<std::string> feeds;
  std::string download_page;
  std::string public_key;  // Base64, empty for a build without one
};

// Where an update of the bundle at `root` is staged: a hidden folder beside
// it (".NAME.update" for the bundle folder NAME), on the bundle's own file
// system, so that the swap on quit is two renames. A staged copy elsewhere
// would be copied into place, and a copy that fails half way (a full disk)
// cannot be undone.
std::filesystem::path staging_root_beside(const std::filesystem::path& root);

// The shell's services updating needs; they must outlive the installed unit.
struct UpdatePorts {
  platform::HttpClient& http;
  platform::ArchiveUnpacker& unpacker;
  platform::Processes& processes;
  std::function<void(const std::string& uri)> open_uri;
  // Sets the restart flag and asks the app to quit.
  std::function<void()> restart;
  // Opens the settings window at its "general" section.
  std::function<void()> show_settings_general;
  // Shows or hides the menu entry, titled "Check for Updates…" or, with an
  // update staged, "Restart to Update" (the title already localized).
  std::function<void(bool visible, const std::string& title)> update_menu;
  // Milliseconds since 1970-01-01 UTC.
  std::function<double()> now_ms;
};

class InstalledUpdates : public bridge::Installed {
 public:
  virtual Updater& updater() = 0;
  // The menu entry's action.
  virtual void menu_action() = 0;
  // The self-check has run and the updater started (or stayed off).
  virtual bool started() const = 0;
};

std::unique_ptr<InstalledUpdates> install_updates(bridge::Host& host, UpdatePorts ports, UpdateBundle bundle);

}  // namespace vesk::update

#pragma once
// The desktop's applications through GIO: desktop entries in the XDG
// application folders, default handlers, launching and icons.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apps.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class DesktopApps {
 public:
  // $XDG_DATA_HOME/applications, then the applications folder of each
  // $XDG_DATA_DIRS entry in order (flatpak's exports are among them), each
  // once.
  std::vector<std::string> application_folders() const;
  std::vector<DesktopEntry> desktop_entries(const std::string& folder) const;

  // Completions run on the main loop, always on a later turn.
  void open_uri(const std::string& uri, std::function<void(bool)> done);
  void open_file(const std::string& path, std::function<void(bool)> done);
  void launch(const std::string& desktop_file, std::function<void(bool)> done);

  std::vector<InstalledApp> installed() const;
  std::optional<std::string> app_icon_png(const std::string& id, int size) const;
  std::optional<std::string> themed_icon_png(const std::string& icon_name, int size) const;
};

}  // namespace vesk::linux_ui

#pragma once
// The login item as an XDG autostart entry: a desktop entry in
// $XDG_CONFIG_HOME/autostart/ that starts this bundle's own bin/vesk.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/login_item.h"

namespace vesk::linux_ui {

class Autostart final : public platform::LoginItem {
 public:
  // `entry` is the file written under `folder`; `command` the program and
  // its arguments, the program first.
  Autostart(std::filesystem::path folder, std::string entry, std::vector<std::string> command);

  platform::LoginItemStatus status() const override;
  std::expected<void, std::string> set_enabled(bool enabled) override;
  void open_settings() override;

  std::filesystem::path file() const { return folder_ / entry_; }

 private:
  std::filesystem::path folder_;
  std::string entry_;
  std::vector<std::string> command_;
};

// The Exec value that runs `command` exactly: every argument quoted, as the
// Desktop Entry rules say.
std::string desktop_exec(const std::vector<std::string>& command);

}  // namespace vesk::linux_ui

#pragma once
// The options a person (or the desktop entry's actions) may pass to `vesk`.
// --help and --version are answered before GTK starts, so they work without
// a display; --quick-chat and --settings reach an instance that is already
// running.
#include <optional>
#include <string>
#include <vector>

namespace vesk::linux_ui {

struct CommandLine {
  bool help = false;
  bool version = false;
  // The application action to run once the app is up, locally or in the
  // instance that already runs: "quick-chat" or "settings".
  std::optional<std::string> action;
};

// Reads the arguments after the program name. Options it does not know
// (the profile, --automation) are left to their own readers.
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string help_text();

// "Vesk 0.1.0 (build 1, commit 1a2b3c4d5e6f)" from the bundle's information
// keys; the parts that are missing are left out.
std::string version_text(const std::optional<std::string>& version, const std::optional<std::string>& build,
                         const std::optional<std::string>& commit);

}  // namespace vesk::linux_ui

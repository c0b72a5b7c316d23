/*
 * Turns the arguments into the help and version flags and at most one startup action, and builds
 * the texts that --help and --version print.
 */
#include "linux/command_line.h"

namespace vesk::linux_ui {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine c;
  // Every argument is looked at and unknown ones are skipped. When both --quick-chat and
  // --settings appear, the later one sets the action.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") c.help = true;
    else if (a == "--version") c.version = true;
    else if (a == "--quick-chat") c.action = "quick-chat";
    else if (a == "--settings") c.action = "settings";
  }
  return c;
}

std::string help_text() {
  return "Usage: vesk [OPTION...]\n"
         "Vesk, the desktop shell for your personal assistant.\n"
         "\n"
         "  --vesk-profile NAME  keep site data and sign-in apart under the profile NAME\n"
         "                       (lower-case letters, digits and hyphens, at most 32)\n"
         "  --quick-chat         show or hide quick chat in the running Vesk\n"
         "  --settings           open the settings window of the running Vesk\n"
         "  --automation         let WebKitWebDriver drive this instance (tests)\n"
         "  -h, --help           print this help and exit\n"
         "  --version            print the version and exit\n";
}

std::string version_text(const std::optional<std::string>& version, const std::optional<std::string>& build,
                         const std::optional<std::string>& commit) {
  // For example, version 0.1.0 with an empty build and commit abc gives "Vesk 0.1.0 (commit abc)".
  // With neither build nor commit there are no parentheses, and a missing version reads "(unknown
  // version)".
  std::string text = "Vesk " + version.value_or("(unknown version)");
  std::string details;
  if (build && !build->empty()) details = "build " + *build;
  if (commit && !commit->empty()) details += (details.empty() ? "commit " : ", commit ") + *commit;
  if (!details.empty()) text += " (" + details + ")";
  return text + "\n";
}

}  // namespace vesk::linux_ui

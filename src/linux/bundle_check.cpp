/*
 * Checks the resources folder for what startup needs and reports a problem. bundle_problem gives a
 * short phrase or nullopt, bundle_problem_message puts that phrase into the full sentence, and
 * report_bundle_problem prints the sentence and may also show it in a GTK dialog.
 */
#include "linux/bundle_check.h"

#include <gtk/gtk.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "base/json.h"

namespace fs = std::filesystem;

namespace vesk::linux_ui {

std::optional<std::string> bundle_problem(const fs::path& resources) {
  std::error_code ec;
  // Filesystem errors go into ec instead of throwing, so an unreadable folder reads as missing.
  // The checks stop at the first failure, so only one phrase comes back.
  if (!fs::is_directory(resources, ec)) return "the folder is missing";
  std::ifstream in(resources / "info.json", std::ios::binary);
  if (!in) return "info.json is missing";
  std::stringstream text;
  text << in.rdbuf();
  const auto info = parse_json(text.str());
  // Only a JSON object whose CFBundleIdentifier is a string passes. Unparsable text, another
  // top-level type or a non-string identifier all read as damaged.
  if (!info || !info->is_object() || !info->contains("CFBundleIdentifier") ||
      !(*info)["CFBundleIdentifier"].is_string())
    return "info.json is damaged";
  if (!fs::is_regular_file(resources / "web" / "index.html", ec)) return "the web app is missing";
  return std::nullopt;
}

std::string bundle_problem_message(const fs::path& resources, const std::string& problem) {
  return "Vesk cannot start: its files in " + resources.string() + " are missing or damaged (" + problem +
         "). Install Vesk again.";
}

namespace {

struct WidgetDestroy {
  void operator()(GtkWidget* w) const { gtk_widget_destroy(w); }
};

}  // namespace

void report_bundle_problem(const fs::path& resources, const std::string& problem, bool dialog) {
  const std::string message = bundle_problem_message(resources, problem);
  std::cerr << "vesk: " << message << "\n";
  // gtk_init_check fails when no display can be opened, which leaves only the printed line. The
  // unique_ptr destroys the dialog once gtk_dialog_run returns.
  if (!dialog || !gtk_init_check(nullptr, nullptr)) return;
  // The string tables may be what is missing, so the dialog speaks English.
  std::unique_ptr<GtkWidget, WidgetDestroy> box(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                                       GTK_BUTTONS_CLOSE, "%s", "Vesk cannot start"));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box.get()), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(box.get()), "Vesk");
  gtk_dialog_run(GTK_DIALOG(box.get()));
}

}  // namespace vesk::linux_ui

#pragma once
// The badge on the app's launcher icon: the LauncherEntry signal that docks
// and panels (Plank, Dash to Dock, KDE's task manager) read from the session
// bus, keyed by the app's desktop entry.
#include <gio/gio.h>

#include <optional>
#include <string>

#include "linux/gobject_ptr.h"
#include "platform/launcher_badge.h"

namespace vesk::linux_ui {

inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntryPath = "/app/vesk/desktop/LauncherEntry";

class LauncherEntry final : public platform::LauncherBadge {
 public:
  // `desktop_entry` is the file name of the app's desktop entry.
  explicit LauncherEntry(std::string desktop_entry);
  ~LauncherEntry() override;

  void set(const std::string& text) override;

 private:
  void emit();
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);

  std::string app_uri_;
  std::optional<std::string> text_;  // unset until the first set()
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
};

// The number a launcher shows for a badge text: its digits ("9+" is 9);
// nullopt for the empty text.
std::optional<long> launcher_count(const std::string& text);

}  // namespace vesk::linux_ui

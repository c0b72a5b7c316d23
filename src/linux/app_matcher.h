#pragma once
// Which installed app a window belongs to: what the window (or the process
// behind it) says about its program, matched against the desktop entries that
// GIO knows. Every session's window list uses it, whatever tells it about the
// windows. Usable from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::linux_ui {

struct WindowClaims {
  int pid = 0;             // the owning process; 0 when nothing says
  std::string instance;    // X11: WM_CLASS res_name; AT-SPI: the application's name
  std::string klass;       // X11: WM_CLASS res_class
  std::string gtk_app_id;  // _GTK_APPLICATION_ID, or a Wayland app id
  // The desktop file the process was started from, when its launcher said
  // so (GIO_LAUNCHED_DESKTOP_FILE); an absolute path.
  std::string desktop_file;
};

struct MatchedApp {
  std::string id;    // desktop-entry id, "org.example.Editor.desktop"
  std::string name;  // the entry's Name in the current language; may be empty
};

// Finds the installed entry for a window: by the desktop file it was started
// from, then by GTK application id, then by StartupWMClass (the instance,
// then the class), then an entry named after the instance or the class (as
// written, then in lower case). Hidden entries never match. Results are
// remembered until an application folder changes.
class WindowAppMatcher {
 public:
  std::optional<MatchedApp> match(const WindowClaims& claims);

  // One matcher for the whole process, so that its memory is shared.
  static WindowAppMatcher& shared();

 private:
  void refresh_if_folders_changed();

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> folder_stamps_;  // folder, change time in ns
  std::optional<std::map<std::string, std::string>> startup_classes_;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::optional<MatchedApp>> matches_;
};

// What a process's environment says about the desktop file it was launched
// from: GIO_LAUNCHED_DESKTOP_FILE, trusted only when GIO_LAUNCHED_DESKTOP_FILE_PID
// names the process itself (children inherit the variables of the app that
// started them). Empty when it does not say or cannot be read.
std::string launched_desktop_file(int pid);

}  // namespace vesk::linux_ui

#pragma once
// Running apps, their windows and the desktop's installed applications.
//
// An app is known by its desktop-entry id ("org.gnome.Calculator.desktop"),
// the file name of the entry that describes it, together with the process
// that shows its windows. Everything here is called on the main thread and
// delivers its callbacks there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform {

struct AppWindow {
  std::string title;  // empty when the window has none
  // Place of the window among all ordinary on-screen windows of every app:
  // 0 is the frontmost. Lets callers merge the windows of several apps back
  // into one front-to-back list.
  int depth = 0;
};

struct RunningApp {
  int pid = 0;         // 0 when the app's windows do not name their process
  std::string id;      // desktop-entry id; empty when no entry matches
  std::string name;    // display name; may be empty
  // Its ordinary windows that are on screen, frontmost first. An app whose
  // windows are all minimised or on another workspace has none here.
  std::vector<AppWindow> windows;
};

// One desktop entry found in an applications folder.
struct DesktopEntry {
  std::string id;    // "org.gnome.Calculator.desktop"; subfolders add "folder-"
  std::string name;  // the entry's Name, in the current language
  std::string path;  // absolute path of the .desktop file
  // Hidden, not an application, or not launchable here: it still shadows
  // entries of the same id in later folders, but names no app.
  bool hidden = false;
};

struct InstalledApp {
  std::string id;
  std::string name;
};

using WatchId = std::uint64_t;

class Apps {
 public:
  virtual ~Apps() = default;

  // Apps that have at least one ordinary window (normal or dialog, shown in
  // task lists), in the window manager's stacking order, front to back by
  // each app's topmost window.
  virtual std::vector<RunningApp> running() = 0;
  // The app of the active window (_NET_ACTIVE_WINDOW), or none. Its
  // `windows` are left empty.
  virtual std::optional<RunningApp> frontmost() = 0;
  virtual int own_pid() const = 0;
  // The process that shows the window at (x, y) of the desktop, in the
  // device pixels input is posted at: the window a pointer event there would
  // reach, menus and popups included. 0 when no window is there or the one
  // there does not name its process. Lets the assistant's input keep off the
  // app's own windows.
  virtual int window_owner_at(double x, double y) = 0;
  // Whether the app (pid and id) still has a window.
  virtual bool is_running(const RunningApp& app) = 0;
  // Brings the app's topmost window to the front and gives it focus; false
  // when it has no window any more.
  virtual bool activate(const RunningApp& app) = 0;

  // Calls `changed` on the main loop whenever another app becomes active,
  // with that app (its `windows` left empty). Never called for "no app".
  virtual WatchId watch_activations(std::function<void(const RunningApp&)> changed) = 0;
  virtual void unwatch(WatchId id) = 0;

  // Opens a web address in the default browser, or a file or folder (an
  // absolute path) in its default application. `done` gets whether it worked.
  virtual void open_uri(const std::string& uri, std::function<void(bool)> done) = 0;
  virtual void open_file(const std::string& path, std::function<void(bool)> done) = 0;

  // The folders apps are looked up in, in the order they are searched: the
  // user's own applications folder first, then one per system data folder.
  virtual std::vector<std::string> application_folders() = 0;
  // The desktop entries of one of those folders (subfolders included),
  // sorted by id.
  virtual std::vector<DesktopEntry> desktop_entries(const std::string& folder) = 0;
  // Launches the entry's app, or brings it to the front when it is already
  // running; `done` gets whether it worked, once the launch has finished.
  virtual void launch(const DesktopEntry& entry, std::function<void(bool)> done) = 0;

  // Installed applications meant to be shown in menus, by name.
  virtual std::vector<InstalledApp> installed() = 0;
  // The icon of the installed app `id` as a PNG of size × size pixels.
  virtual std::optional<std::string> app_icon_png(const std::string& id, int size) = 0;
  // A named icon of the icon theme ("computer") as a PNG of size × size pixels.
  virtual std::optional<std::string> themed_icon_png(const std::string& icon_name, int size) = 0;
};

}  // namespace vesk::platform

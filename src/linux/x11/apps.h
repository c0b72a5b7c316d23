#pragma once
// Running apps on an X11 desktop: the window manager's client list (EWMH),
// each client window matched to its desktop entry, the active window, and
// activation through the window manager.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/desktop_apps.h"
#include "linux/glib_ptr.h"
#include "platform/apps.h"

typedef struct _XDisplay Display;

namespace vesk::linux_ui {

using namespace vesk::platform;

class X11Apps final : public Apps {
 public:
  // Opens its own connection to the display in $DISPLAY (or `display_name`)
  // and watches it from the GLib main context. Without a display every
  // listing is empty and nothing can be activated; opening still works.
  explicit X11Apps(const char* display_name = nullptr);
  ~X11Apps() override;
  X11Apps(const X11Apps&) = delete;
  X11Apps& operator=(const X11Apps&) = delete;

  std::vector<RunningApp> running() override;
  std::optional<RunningApp> frontmost() override;
  int own_pid() const override;
  int window_owner_at(double x, double y) override;
  bool is_running(const RunningApp& app) override;
  bool activate(const RunningApp& app) override;

  WatchId watch_activations(std::function<void(const RunningApp&)> changed) override;
  void unwatch(WatchId id) override;

  void open_uri(const std::string& uri, std::function<void(bool)> done) override;
  void open_file(const std::string& path, std::function<void(bool)> done) override;

  std::vector<std::string> application_folders() override;
  std::vector<DesktopEntry> desktop_entries(const std::string& folder) override;
  void launch(const DesktopEntry& entry, std::function<void(bool)> done) override;

  std::vector<InstalledApp> installed() override;
  std::optional<std::string> app_icon_png(const std::string& id, int size) override;
  std::optional<std::string> themed_icon_png(const std::string& icon_name, int size) override;

 private:
  struct Atoms;
  struct Client;
  struct EventSource;

  // The window manager's client windows, front to back.
  std::vector<Client> clients();
  Client describe(unsigned long window, long current_desktop);
  // The topmost window of `app`: one on screen if it has any.
  std::optional<unsigned long> top_window(const RunningApp& app);
  void handle_events();
  void active_window_changed();

  // Closes the connection and forgets it as ours.
  struct OwnDisplayCloser {
    void operator()(Display* d) const;
  };
  std::unique_ptr<Display, OwnDisplayCloser> connection_;
  Display* display_ = nullptr;  // connection_, for Xlib calls
  unsigned long root_ = 0;
  std::unique_ptr<Atoms> atoms_;
  AttachedSourcePtr source_;  // goes before the connection it polls
  DesktopApps desktop_;

  std::map<WatchId, std::function<void(const RunningApp&)>> watchers_;
  WatchId next_watch_ = 1;
  std::optional<std::pair<int, std::string>> last_active_;  // pid, id
};

}  // namespace vesk::linux_ui

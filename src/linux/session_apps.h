#pragma once
// The Apps port for every desktop session: desktop entries, launching and
// opening through GIO, installed apps and icons, and the running apps built
// from the session's window list (a WindowSource per route), each window
// matched to its desktop entry.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/desktop_apps.h"
#include "linux/window_source.h"
#include "platform/apps.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class SessionApps : public Apps {
 public:
  // Without a source (a session whose windows cannot be listed) every
  // listing is empty and nothing can be activated; opening still works.
  explicit SessionApps(std::unique_ptr<WindowSource> source);
  ~SessionApps() override;
  SessionApps(const SessionApps&) = delete;
  SessionApps& operator=(const SessionApps&) = delete;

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
  struct Window;
  std::vector<Window> windows();
  Window describe(SourceWindow window);
  // The topmost window of `app`: one on screen if it has any.
  std::optional<SourceWindow> top_window(const RunningApp& app);
  void active_window_changed();

  std::unique_ptr<WindowSource> source_;
  DesktopApps desktop_;
  std::map<WatchId, std::function<void(const RunningApp&)>> watchers_;
  WatchId next_watch_ = 1;
  std::optional<std::pair<int, std::string>> last_active_;  // pid, id
};

}  // namespace vesk::linux_ui

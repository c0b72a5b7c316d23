#pragma once
// An in-memory desktop: running apps, desktop-entry folders and a record of
// what was opened, launched and activated. Completions are posted to the
// loop, as the real desktop delivers them on a later turn of the main loop.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "platform/apps.h"

namespace vesk::testing {

class FakeApps : public platform::Apps {
 public:
  explicit FakeApps(EventLoop& loop) : loop_(loop) {}

  // --- What the desktop shows ---
  std::vector<platform::RunningApp> apps;  // front to back
  std::optional<platform::RunningApp> front;
  int pid = 4242;
  // Folders in search order, each with its entries (returned sorted by id).
  std::vector<std::pair<std::string, std::vector<platform::DesktopEntry>>> folders;
  std::vector<platform::InstalledApp> installed_apps;
  std::map<std::string, std::string> icons;  // id or icon name -> PNG bytes
  // Windows on screen by the process that shows them, front to back.
  struct Area {
    double x = 0, y = 0, width = 0, height = 0;
    int pid = 0;
  };
  std::vector<Area> areas;
  // Every place window_owner_at() was asked about.
  std::vector<std::pair<double, double>> owner_queries;

  // --- How requests end ---
  bool open_succeeds = true;
  bool launch_succeeds = true;

  // --- What was asked ---
  std::vector<std::string> opened_uris;
  std::vector<std::string> opened_files;
  std::vector<std::string> launched;  // entry paths
  std::vector<platform::RunningApp> activated;

  // Simulates another app becoming active.
  void activate_from_outside(const platform::RunningApp& app) {
    front = app;
    for (auto& [id, fn] : watchers_) fn(app);
  }

  std::vector<platform::RunningApp> running() override { return apps; }
  std::optional<platform::RunningApp> frontmost() override { return front; }
  int own_pid() const override { return pid; }
  int window_owner_at(double x, double y) override {
    owner_queries.emplace_back(x, y);
    for (const auto& a : areas) {
      if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) return a.pid;
    }
    return 0;
  }
  bool is_running(const platform::RunningApp& app) override {
    return std::ranges::any_of(apps, [&](const auto& a) { return a.pid == app.pid && a.id == app.id; });
  }
  bool activate(const platform::RunningApp& app) override {
    if (!is_running(app)) return false;
    activated.push_back(app);
    front = app;
    front->windows.clear();
    return true;
  }

  platform::WatchId watch_activations(std::function<void(const platform::RunningApp&)> changed) override {
    watchers_[next_watch_] = std::move(changed);
    return next_watch_++;
  }
  void unwatch(platform::WatchId id) override { watchers_.erase(id); }

  void open_uri(const std::string& uri, std::function<void(bool)> done) override {
    opened_uris.push_back(uri);
    loop_.post([done = std::move(done), ok = open_succeeds] { done(ok); });
  }
  void open_file(const std::string& path, std::function<void(bool)> done) override {
    opened_files.push_back(path);
    loop_.post([done = std::move(done), ok = open_succeeds] { done(ok); });
  }

  std::vector<std::string> application_folders() override {
    std::vector<std::string> out;
    for (const auto& [folder, entries] : folders) out.push_back(folder);
    return out;
  }
  std::vector<platform::DesktopEntry> desktop_entries(const std::string& folder) override {
    for (const auto& [name, entries] : folders) {
      if (name != folder) continue;
      auto sorted = entries;
      std::ranges::sort(sorted, {}, &platform::DesktopEntry::id);
      return sorted;
    }
    return {};
  }
  void launch(const platform::DesktopEntry& entry, std::function<void(bool)> done) override {
    launched.push_back(entry.path);
    loop_.post([done = std::move(done), ok = launch_succeeds] { done(ok); });
  }

  std::vector<platform::InstalledApp> installed() override { return installed_apps; }
  std::optional<std::string> app_icon_png(const std::string& id, int) override { return icon(id); }
  std::optional<std::string> themed_icon_png(const std::string& name, int) override { return icon(name); }

 private:
  std::optional<std::string> icon(const std::string& key) const {
    auto it = icons.find(key);
    if (it == icons.end()) return std::nullopt;
    return it->second;
  }

  EventLoop& loop_;
  std::map<platform::WatchId, std::function<void(const platform::RunningApp&)>> watchers_;
  platform::WatchId next_watch_ = 1;
};

}  // namespace vesk::testing

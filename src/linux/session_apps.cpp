/*
 * Builds an app-level view of the session from a WindowSource. Each window is matched to a desktop
 * entry or, failing that, named by its class, and ordinary windows are grouped into running apps.
 * Activation events are reduced to changes of the frontmost (pid, id) pair and passed to the
 * registered watchers. File, link, entry and icon requests go to desktop_. The exception is
 * launching an entry whose app already runs, which activates that app instead.
 */
#include "linux/session_apps.h"

#include <glib.h>
#include <unistd.h>

#include <tuple>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {

// Titles and program names come from other programs: keep them valid UTF-8.
std::string valid_utf8(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // g_utf8_make_valid replaces each invalid byte sequence with U+FFFD.
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

}  // namespace

struct SessionApps::Window {
  SourceWindow source;
  std::string id;
  std::string name;
};

SessionApps::SessionApps(std::unique_ptr<WindowSource> source) : source_(std::move(source)) {
  if (!source_) return;
  source_->on_active_changed([this] { active_window_changed(); });
  // Records the current frontmost app, so the first event reports only a real change.
  if (auto front = frontmost()) last_active_.emplace(front->pid, front->id);
}

SessionApps::~SessionApps() = default;

SessionApps::Window SessionApps::describe(SourceWindow window) {
  Window w;
  if (auto app = WindowAppMatcher::shared().match(window.claims)) {
    w.id = app->id;
    w.name = app->name;
  } else {
    // No entry: the program's class is the best name it has.
    const auto& claims = window.claims;
    w.name = valid_utf8(claims.klass.empty() ? claims.instance : claims.klass);
  }
  window.title = valid_utf8(std::move(window.title));
  w.source = std::move(window);
  return w;
}

std::vector<SessionApps::Window> SessionApps::windows() {
  std::vector<Window> out;
  if (!source_) return out;
  for (auto& window : source_->windows()) out.push_back(describe(std::move(window)));
  return out;
}

std::vector<RunningApp> SessionApps::running() {
  std::vector<RunningApp> apps;
  // Windows that match no entry are told apart by their class.
  std::map<std::tuple<int, std::string, std::string>, std::size_t> index;
  int depth = 0;
  for (const auto& w : windows()) {
    // Windows that are not ordinary are skipped entirely. An ordinary window that is off screen
    // still makes its app appear, but adds no window to it.
    if (!w.source.ordinary) continue;
    const int pid = w.source.claims.pid;
    // For example, two windows of pid 10 with no entry and classes A and B become two apps. Two
    // windows of pid 10 matched to the same entry id become one.
    auto key = std::make_tuple(pid, w.id, w.id.empty() ? w.source.claims.klass : std::string());
    auto [it, added] = index.try_emplace(key, apps.size());
    if (added) apps.push_back(RunningApp{pid, w.id, w.name, {}});
    // depth counts on-screen windows across all apps in the source's order.
    if (w.source.on_screen) apps[it->second].windows.push_back(AppWindow{w.source.title, depth++});
  }
  return apps;
}

std::optional<RunningApp> SessionApps::frontmost() {
  if (!source_) return std::nullopt;
  auto active = source_->active();
  if (!active) return std::nullopt;
  auto w = describe(std::move(*active));
  return RunningApp{w.source.claims.pid, w.id, w.name, {}};
}

int SessionApps::own_pid() const { return static_cast<int>(getpid()); }

int SessionApps::window_owner_at(double x, double y) { return source_->window_owner_at(x, y); }

std::optional<SourceWindow> SessionApps::top_window(const RunningApp& app) {
  std::optional<SourceWindow> any;
  for (auto& w : windows()) {
    if (w.source.claims.pid != app.pid || w.id != app.id || !w.source.ordinary) continue;
    // An on-screen window is returned at once; otherwise the first off-screen match is kept.
    if (w.source.on_screen) return std::move(w.source);
    if (!any) any = std::move(w.source);
  }
  return any;
}

// An app is running when it has at least one ordinary window with its pid and id.
bool SessionApps::is_running(const RunningApp& app) { return top_window(app).has_value(); }

bool SessionApps::activate(const RunningApp& app) {
  auto window = top_window(app);
  return window && source_->activate(*window);
}

WatchId SessionApps::watch_activations(std::function<void(const RunningApp&)> changed) {
  watchers_[next_watch_] = std::move(changed);
  return next_watch_++;
}

void SessionApps::unwatch(WatchId id) { watchers_.erase(id); }

void SessionApps::active_window_changed() {
  auto app = frontmost();
  if (!app) return;
  std::pair<int, std::string> key{app->pid, app->id};
  // Moving between windows of the same app is not reported.
  if (last_active_ == key) return;
  last_active_ = key;
  // A watcher may unwatch (itself or others) while we call them.
  auto watchers = watchers_;
  for (auto& [id, changed] : watchers) {
    // Skips a watcher that an earlier watcher unwatched during this loop. A watcher added
    // meanwhile is not called this time.
    if (watchers_.contains(id)) changed(*app);
  }
}

void SessionApps::open_uri(const std::string& uri, std::function<void(bool)> done) {
  desktop_.open_uri(uri, std::move(done));
}

void SessionApps::open_file(const std::string& path, std::function<void(bool)> done) {
  desktop_.open_file(path, std::move(done));
}

std::vector<std::string> SessionApps::application_folders() { return desktop_.application_folders(); }

std::vector<DesktopEntry> SessionApps::desktop_entries(const std::string& folder) {
  return desktop_.desktop_entries(folder);
}

void SessionApps::launch(const DesktopEntry& entry, std::function<void(bool)> done) {
  // An app that is already running is brought to the front rather than
  // started a second time.
  for (const auto& app : running()) {
    // Only an app whose activation succeeds counts. If none does, the entry is launched anew.
    if (app.id != entry.id || !activate(app)) continue;
    // done is posted to an idle source rather than called here, so it never runs before launch
    // returns. The destroy notify deletes the heap copy of done after the call.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void(bool)>*>(data))(true);
          return G_SOURCE_REMOVE;
        },
        new std::function<void(bool)>(std::move(done)),
        [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
    return;
  }
  desktop_.launch(entry.path, std::move(done));
}

std::vector<InstalledApp> SessionApps::installed() { return desktop_.installed(); }

std::optional<std::string> SessionApps::app_icon_png(const std::string& id, int size) {
  return desktop_.app_icon_png(id, size);
}

std::optional<std::string> SessionApps::themed_icon_png(const std::string& icon_name, int size) {
  return desktop_.themed_icon_png(icon_name, size);
}

}  // namespace vesk::linux_ui

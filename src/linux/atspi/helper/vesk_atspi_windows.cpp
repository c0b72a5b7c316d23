// vesk-atspi-windows: reports the desktop's application windows as AT-SPI
// tells them, for the app's AT-SPI window source.
//
// It runs as a child process because libatspi is synchronous D-Bus bound to
// the default main context of whichever process loads it, shares its bus
// connection with the toolkit's own accessibility bridge in that process, and
// waits on every application it asks: an app that hangs stalls this helper
// (for at most the call time-out), never the app's main loop.
//
// Output, one JSON object per line on stdout, whenever the list may have
// changed: {"windows":[{"handle":N,"pid":P,"app":NAME,"title":T,"ordinary":B,
// "shown":B,"active":B}, ...]}, frontmost first as far as AT-SPI can tell (the
// active window, then the others most recently active first). Input, one
// command per line on stdin: "activate N", or "refresh" to list again (what
// no event reports: a title that changed, an app that ended). It ends when
// stdin closes. Between events and commands it sleeps.
#include <atspi/atspi.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

// How long one call to an application may take, and how long an app that
// did not answer in time is left out before it is asked again.
constexpr gint kCallTimeoutMs = 400;
constexpr gint64 kSlowAppPauseUs = 10 * G_USEC_PER_SEC;
// Events come in bursts (a window opens: create, activate, deactivate of the
// last one, name changes); one listing after the burst is enough.
constexpr guint kSettleMs = 40;

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

struct Window {
  std::uint64_t handle;
  int pid;
  std::string app;
  std::string title;
  bool ordinary;
  bool shown;
  bool active;
  std::string key;
};

struct Helper {
  GMainLoop* loop = nullptr;
  guint settle = 0;
  std::map<std::string, std::uint64_t> handles;     // bus name + path -> handle
  std::map<std::uint64_t, Ref<AtspiAccessible>> frames;  // the last listing's windows
  std::uint64_t next_handle = 1;
  std::vector<std::string> recent;                 // keys, most recently active first
  std::map<std::string, gint64> slow_apps;         // bus name -> left out until
  std::map<std::string, std::vector<Window>> last_of_app;  // what a slow app had
  std::string last_line;
};

Helper g;

std::string key_of(AtspiAccessible* a) {
  auto* object = ATSPI_OBJECT(a);
  if (!object->app || !object->app->bus_name || !object->path) return "";
  return std::string(object->app->bus_name) + object->path;
}

std::string bus_of(AtspiAccessible* a) {
  auto* object = ATSPI_OBJECT(a);
  return object->app && object->app->bus_name ? object->app->bus_name : "";
}

bool ordinary_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return true;
    default:
      return false;
  }
}

// libatspi does not always say that a call timed out (and keeps its error
// codes to itself): a call that took half the time-out or more is an app
// that is not answering.
gint64 g_call_started = 0;
void call_starts() { g_call_started = g_get_monotonic_time(); }
bool timed_out(GError*) { return g_get_monotonic_time() - g_call_started >= kCallTimeoutMs * 1000 / 2; }

// The windows of one application; false when it did not answer in time.
bool list_app(AtspiAccessible* app, std::vector<Window>& out) {
  GError* raw = nullptr;
  call_starts();
  const guint pid = atspi_accessible_get_process_id(app, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) return !timed_out(error.get());
  if (static_cast<pid_t>(pid) == getpid()) return true;
  raw = nullptr;
  call_starts();
  g_autofree gchar* app_name = atspi_accessible_get_name(app, &raw);
  error.reset(raw);
  if (timed_out(error.get())) return false;
  raw = nullptr;
  call_starts();
  const gint count = atspi_accessible_get_child_count(app, &raw);
  error.reset(raw);
  if (timed_out(error.get()) || (count < 0 && !error)) return false;
  if (error) return true;
  for (gint i = 0; i < count; ++i) {
    raw = nullptr;
    call_starts();
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(app, i, &raw));
    error.reset(raw);
    if (timed_out(error.get())) return false;
    if (!child) continue;
    raw = nullptr;
    call_starts();
    const AtspiRole role = atspi_accessible_get_role(child.get(), &raw);
    error.reset(raw);
    if (timed_out(error.get())) return false;
    if (error) continue;
    raw = nullptr;
    call_starts();
    g_autofree gchar* title = atspi_accessible_get_name(child.get(), &raw);
    error.reset(raw);
    if (timed_out(error.get())) return false;
    // The state set comes without an error: an empty one is a call that failed.
    call_starts();
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
    if (!states || atspi_state_set_is_empty(states.get())) return false;
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) continue;
    // A window the toolkit has not shown, or one it knows is minimised, is
    // not on screen; where it cannot tell, it says showing.
    const bool shown = atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
                       !atspi_state_set_contains(states.get(), ATSPI_STATE_ICONIFIED);
    const bool visible = atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE);
    if (!visible && !shown) continue;  // created but never shown, or hidden again
    Window w;
    w.key = key_of(child.get());
    if (w.key.empty()) continue;
    auto [it, added] = g.handles.try_emplace(w.key, g.next_handle);
    if (added) ++g.next_handle;
    w.handle = it->second;
    w.pid = static_cast<int>(pid);
    w.app = app_name ? app_name : "";
    w.title = title ? title : "";
    w.ordinary = ordinary_role(role);
    w.shown = shown;
    w.active = atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE);
    g.frames[w.handle] = std::move(child);
    out.push_back(std::move(w));
  }
  return true;
}

void publish() {
  g.frames.clear();
  std::vector<Window> all;
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  const gint64 now = g_get_monotonic_time();
  std::map<std::string, std::vector<Window>> by_app;
  const gint apps = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
  for (gint i = 0; i < apps; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!app) continue;
    const std::string bus = bus_of(app.get());
    if (auto slow = g.slow_apps.find(bus); slow != g.slow_apps.end()) {
      if (slow->second > now) {
        // Keep showing what it had: a hung app's windows are still there.
        for (const auto& w : g.last_of_app[bus]) all.push_back(w);
        by_app[bus] = g.last_of_app[bus];
        continue;
      }
      g.slow_apps.erase(slow);
    }
    std::vector<Window> windows;
    if (!list_app(app.get(), windows)) {
      g.slow_apps[bus] = now + kSlowAppPauseUs;
      windows = g.last_of_app[bus];
    }
    by_app[bus] = windows;
    for (auto& w : windows) all.push_back(std::move(w));
  }
  g.last_of_app = std::move(by_app);

  // Frontmost first: the active window, then by how recently each was
  // active, then the rest in the registry's order.
  for (const auto& w : all)
    if (w.active) {
      std::erase(g.recent, w.key);
      g.recent.insert(g.recent.begin(), w.key);
    }
  auto rank = [](const Window& w) {
    auto it = std::find(g.recent.begin(), g.recent.end(), w.key);
    return it == g.recent.end() ? g.recent.size() : static_cast<std::size_t>(it - g.recent.begin());
  };
  std::stable_sort(all.begin(), all.end(), [&](const Window& a, const Window& b) {
    if (a.active != b.active) return a.active;
    return rank(a) < rank(b);
  });
  std::erase_if(g.recent, [&](const std::string& key) {
    return std::none_of(all.begin(), all.end(), [&](const Window& w) { return w.key == key; });
  });

  Json list = Json::array();
  for (const auto& w : all) {
    list.push_back({{"handle", w.handle}, {"pid", w.pid}, {"app", w.app}, {"title", w.title},
                    {"ordinary", w.ordinary}, {"shown", w.shown}, {"active", w.active}});
  }
  std::string line = Json{{"windows", std::move(list)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (line == g.last_line) return;
  g.last_line = line;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void schedule() {
  if (g.settle) return;
  g.settle = g_timeout_add(kSettleMs, [](gpointer) -> gboolean {
    g.settle = 0;
    publish();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void on_event(AtspiEvent* event, void*) {
  if (event->source && g_str_has_prefix(event->type, "window:activate")) {
    const std::string key = key_of(event->source);
    std::erase(g.recent, key);
    g.recent.insert(g.recent.begin(), key);
  }
  schedule();
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Toolkits bring a window forward when one of its widgets takes the focus
// (GTK presents the window); a window without such a widget is asked itself.
// The search is bounded: a large window does not keep the helper busy.
constexpr int kMostNodesSearched = 200;

bool grab_focus(AtspiAccessible* a) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
  return component && atspi_component_grab_focus(component.get(), nullptr);
}

void activate(std::uint64_t handle) {
  auto it = g.frames.find(handle);
  if (it == g.frames.end()) return;
  std::vector<Ref<AtspiAccessible>> queue;
  queue.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(it->second.get())));
  for (std::size_t i = 0; i < queue.size() && i < kMostNodesSearched; ++i) {
    AtspiAccessible* node = queue[i].get();
    if (i > 0) {
      Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
      if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSABLE) &&
          atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) && grab_focus(node))
        return;
    }
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint c = 0; c < count && queue.size() < kMostNodesSearched; ++c) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, c, nullptr)) queue.emplace_back(child);
    }
  }
  grab_focus(it->second.get());
}

gboolean on_input(gint fd, GIOCondition condition, gpointer) {
  static std::string pending;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    g_main_loop_quit(g.loop);
    return G_SOURCE_REMOVE;
  }
  pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (line.rfind("activate ", 0) == 0) activate(g_ascii_strtoull(line.c_str() + 9, nullptr, 10));
    if (line == "refresh") schedule();
  }
  if (pending.size() > 4096) pending.clear();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  // Every answer is read fresh: the cache is filled by events this helper
  // does not ask for, so it could hold states that have changed since.
  g_setenv("ATSPI_NO_CACHE", "1", TRUE);
  // No accessibility bridge of its own to answer anyone.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (atspi_init() > 1) {
    std::fprintf(stderr, "vesk-atspi-windows: no accessibility bus\n");
    return 1;
  }
  atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  g.loop = g_main_loop_new(nullptr, FALSE);

  AtspiEventListener* listener = atspi_event_listener_new(on_event, nullptr, nullptr);
  for (const char* type : {"window:create", "window:destroy", "window:activate", "window:deactivate",
                           "window:minimize", "window:restore", "object:state-changed:active"}) {
    atspi_event_listener_register(listener, type, nullptr);
  }
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  publish();
  g_main_loop_run(g.loop);
  g_object_unref(listener);
  return 0;
}

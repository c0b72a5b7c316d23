#include "linux/x11/window_apps.h"

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/x11/ptr.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <deque>

namespace vesk::linux_ui {
namespace {

// Window-manager frames nest the client a couple of levels down; nothing
// sensible hides it deeper than this.
constexpr int kClientSearchDepth = 4;

bool has_wm_state(Display* display, Window window) {
  // Xlib remembers interned atoms per connection: no round trip after the first.
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc =
      XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  return rc == Success && type != None;
}

std::optional<std::string> string_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  if (rc != Success) return std::nullopt;
  std::optional<std::string> out;
  if (data && format == 8) out.emplace(reinterpret_cast<const char*>(data), count);
  return out;
}

std::optional<MatchedApp> installed_entry(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
  const char* entry_id = g_app_info_get_id(G_APP_INFO(info.get()));
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  return MatchedApp{entry_id ? entry_id : id, name ? name : ""};
}

std::string lower(const std::string& text) {
  GCharPtr down(g_utf8_strdown(text.c_str(), -1));
  return down ? std::string(down.get()) : text;
}

std::vector<std::string> application_folders() {
  std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    folders.push_back(std::string(*dir) + "/applications");
  return folders;
}

std::int64_t change_stamp(const std::string& folder) {
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

Window client_window(Display* display, Window toplevel) {
  // Breadth first, so the shallowest client wins over a stray nested one.
  std::deque<std::pair<Window, int>> queue{{toplevel, 0}};
  while (!queue.empty()) {
    auto [window, depth] = queue.front();
    queue.pop_front();
    if (has_wm_state(display, window)) return window;
    if (depth == kClientSearchDepth) continue;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status listed = XQueryTree(display, window, &root, &parent, &children, &count);
    const XPtr<Window> owned(children);
    if (!listed) continue;
    for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
  }
  return None;
}

WindowClaims read_window_claims(Display* display, Window window) {
  WindowClaims claims;
  XClassHint hint{nullptr, nullptr};
  const Status hinted = XGetClassHint(display, window, &hint);
  const XPtr<char> res_name(hint.res_name);
  const XPtr<char> res_class(hint.res_class);
  if (hinted) {
    if (res_name) claims.instance = res_name.get();
    if (res_class) claims.klass = res_class.get();
  }

  if (auto id = string_property(display, window, XInternAtom(display, "_GTK_APPLICATION_ID", False)))
    claims.gtk_app_id = *id;

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                                    XA_CARDINAL, &type, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  if (rc == Success && data && type == XA_CARDINAL && format == 32 && count == 1)
    claims.pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  return claims;
}

WindowAppMatcher& WindowAppMatcher::shared() {
  static WindowAppMatcher matcher;
  return matcher;
}

void WindowAppMatcher::refresh_if_folders_changed() {
  std::vector<std::pair<std::string, std::int64_t>> stamps;
  for (auto& folder : application_folders()) {
    const std::int64_t stamp = change_stamp(folder);
    stamps.emplace_back(std::move(folder), stamp);
  }
  if (stamps == folder_stamps_) return;
  folder_stamps_ = std::move(stamps);
  startup_classes_.reset();
  matches_.clear();
}

std::optional<MatchedApp> WindowAppMatcher::match(const WindowClaims& claims) {
  std::lock_guard lock(mutex_);
  refresh_if_folders_changed();
  auto key = std::make_tuple(claims.instance, claims.klass, claims.gtk_app_id);
  if (auto it = matches_.find(key); it != matches_.end()) return it->second;

  if (!startup_classes_) {
    startup_classes_.emplace();
    const ObjectListPtr all(g_app_info_get_all());
    for (GList* l = all.get(); l; l = l->next) {
      if (!G_IS_DESKTOP_APP_INFO(l->data)) continue;
      auto* info = G_DESKTOP_APP_INFO(l->data);
      const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
      const char* id = g_app_info_get_id(G_APP_INFO(info));
      // The first entry in folder order keeps a class that several claim.
      if (wm_class && *wm_class && id) startup_classes_->try_emplace(wm_class, id);
    }
  }

  std::optional<MatchedApp> found;
  if (!claims.gtk_app_id.empty()) found = installed_entry(claims.gtk_app_id + ".desktop");
  for (const std::string* name : {&claims.instance, &claims.klass}) {
    if (found || name->empty()) continue;
    if (auto it = startup_classes_->find(*name); it != startup_classes_->end()) found = installed_entry(it->second);
  }
  for (const std::string* name : {&claims.instance, &claims.klass}) {
    if (found || name->empty()) continue;
    found = installed_entry(*name + ".desktop");
    if (!found) found = installed_entry(lower(*name) + ".desktop");
  }
  matches_.emplace(std::move(key), found);
  return found;
}

}  // namespace vesk::linux_ui

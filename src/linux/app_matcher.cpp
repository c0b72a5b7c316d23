/*
 * Finds the installed desktop entry behind a window from what the window claims: its launch file,
 * its GTK application id, and its instance and class names. match tries these in a fixed order and
 * caches every answer, misses included, keyed by all four claims under a mutex. The cache and the
 * map of startup window classes are dropped whenever the modification stamp of an applications
 * folder changes, so new installs are seen. launched_desktop_file reads a process's launch file
 * from its environment.
 */
#include "linux/app_matcher.h"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <fstream>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {
namespace {

std::optional<MatchedApp> installed_entry(const std::string& id) {
  // Only bare file names are looked up; any id containing a slash is refused.
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
  // A hidden entry counts as not installed.
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
  const char* entry_id = g_app_info_get_id(G_APP_INFO(info.get()));
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  // The entry's own id is preferred over the one asked for, and the name is empty when the entry
  // has none.
  return MatchedApp{entry_id ? entry_id : id, name ? name : ""};
}

std::string lower(const std::string& text) {
  GCharPtr down(g_utf8_strdown(text.c_str(), -1));
  // Lowercased as UTF-8; if that fails the text is kept unchanged.
  return down ? std::string(down.get()) : text;
}

std::vector<std::string> application_folders() {
  // The user's folder comes first, then the system folders in their listed order, the order the
  // stamps are compared in.
  std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    folders.push_back(std::string(*dir) + "/applications");
  return folders;
}

std::int64_t change_stamp(const std::string& folder) {
  struct stat st{};
  // A missing folder stamps -1, so creating it later also counts as a change.
  if (stat(folder.c_str(), &st) != 0) return -1;
  // Seconds and nanoseconds combined into one count of nanoseconds.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// An entry by the file it was launched from: the desktop knows it by its
// file name, and a file outside the application folders names no app.
std::optional<MatchedApp> entry_from_file(const std::string& path) {
  // Relative paths are refused; the last path component is looked up, so
  // "/usr/share/applications/editor.desktop" gives "editor.desktop".
  if (path.empty() || path.front() != '/') return std::nullopt;
  return installed_entry(path.substr(path.rfind('/') + 1));
}

}  // namespace

WindowAppMatcher& WindowAppMatcher::shared() {
  // A function-local static, initialised once even with several threads calling.
  static WindowAppMatcher matcher;
  return matcher;
}

void WindowAppMatcher::refresh_if_folders_changed() {
  std::vector<std::pair<std::string, std::int64_t>> stamps;
  for (auto& folder : application_folders()) {
    const std::int64_t stamp = change_stamp(folder);
    stamps.emplace_back(std::move(folder), stamp);
  }
  // Comparing the whole list also catches a folder added to or dropped from the data directories.
  if (stamps == folder_stamps_) return;
  folder_stamps_ = std::move(stamps);
  // Reset rather than cleared: nullopt makes match rebuild the map, while an empty map would mean
  // it was built with no classes.
  startup_classes_.reset();
  matches_.clear();
}

std::optional<MatchedApp> WindowAppMatcher::match(const WindowClaims& claims) {
  std::lock_guard lock(mutex_);
  refresh_if_folders_changed();
  // Windows differing in any claim get separate entries, and a miss is cached as nullopt too.
  auto key = std::make_tuple(claims.instance, claims.klass, claims.gtk_app_id, claims.desktop_file);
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

  // Order: the launch file, then the GTK id plus ".desktop", then instance and class through their
  // startup classes, then instance and class as file names, as given and lowercased.
  std::optional<MatchedApp> found = entry_from_file(claims.desktop_file);
  if (!found && !claims.gtk_app_id.empty()) found = installed_entry(claims.gtk_app_id + ".desktop");
  for (const std::string* name : {&claims.instance, &claims.klass}) {
    if (found || name->empty()) continue;
    if (auto it = startup_classes_->find(*name); it != startup_classes_->end()) found = installed_entry(it->second);
  }
  for (const std::string* name : {&claims.instance, &claims.klass}) {
    if (found || name->empty()) continue;
    found = installed_entry(*name + ".desktop");
    // Example: class "Gimp" tries "Gimp.desktop", then "gimp.desktop".
    if (!found) found = installed_entry(lower(*name) + ".desktop");
  }
  matches_.emplace(std::move(key), found);
  return found;
}

std::string launched_desktop_file(int pid) {
  if (pid <= 0) return "";
  // The environ file holds the process's NAME=value entries separated by NUL bytes.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return "";
  std::string file, file_pid;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    // 26 and 30 are the lengths of the two prefixes, so only the values are kept.
    if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) file = entry.substr(26);
    else if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) file_pid = entry.substr(30);
  }
  // The file counts only when the PID variable names this very process; a value carrying another
  // process's PID, such as a child inherits from its parent, gives an empty string.
  return file_pid == std::to_string(pid) ? file : "";
}

}  // namespace vesk::linux_ui

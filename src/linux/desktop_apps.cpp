/*
 * Wraps GIO and GTK for the desktop's applications: lists the XDG application folders and the
 * desktop entries in them, lists installed apps, renders app or theme icons as PNG bytes, and
 * opens URIs, files and entries. Each opening call hands its callback to GIO in a heap Pending
 * that the finishing callback deletes, or to finish_later when it fails before starting, so `done`
 * is reached from the main loop in both cases. Icon rendering goes through png_of, which shares
 * the default screen's icon theme.
 */
#include "linux/desktop_apps.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {
namespace fs = std::filesystem;

// Deeper than this an applications folder is looping through its own links.
constexpr int kMaxFolderDepth = 8;

// Owned by the async call until its finish callback adopts it with unique_ptr.
struct Pending {
  std::function<void(bool)> done;
};

// Hands `ok` to `done` on a later turn of the main loop.
void finish_later(std::function<void(bool)> done, bool ok) {
  struct Later {
    std::function<void(bool)> done;
    bool ok;
  };
  // Deferred even for an immediate failure, so callers see one completion style; the destroy
  // notify frees Later after it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        later->done(later->ok);
        return G_SOURCE_REMOVE;
      },
      new Later{std::move(done), ok}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// Startup notification (and so focus for the new window) when GTK has a
// display; a plain context otherwise.
GObjectPtr<GAppLaunchContext> launch_context() {
  if (GdkDisplay* display = gdk_display_get_default()) {
    return GObjectPtr<GAppLaunchContext>(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  return GObjectPtr<GAppLaunchContext>(g_app_launch_context_new());
}

void on_default_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GErrorSlot error;
  pending->done(g_app_info_launch_default_for_uri_finish(result, error.out()));
}

void on_app_launched(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GErrorSlot error;
  pending->done(g_app_info_launch_uris_finish(G_APP_INFO(source), result, error.out()));
}

GtkIconTheme* icon_theme() {
  if (GdkScreen* screen = gdk_screen_get_default()) return gtk_icon_theme_get_for_screen(screen);
  // With no screen, one theme made on the first call serves every later one.
  static GtkIconTheme* own = gtk_icon_theme_new();
  return own;
}

std::optional<std::string> png_of(GIcon* icon, int size) {
  // A missing icon or a size of zero or less gives nullopt, as does any failed step below.
  if (!icon || size <= 0) return std::nullopt;
  GObjectPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(icon_theme(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE));
  if (!info) return std::nullopt;
  GErrorSlot error;
  GObjectPtr<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), error.out()));
  if (!pixbuf) return std::nullopt;
  // The icon fills the whole square, whatever its own proportions.
  if (gdk_pixbuf_get_width(pixbuf.get()) != size || gdk_pixbuf_get_height(pixbuf.get()) != size) {
    // Example: a 48×32 pixbuf asked for at 64 becomes 64×64, stretched.
    pixbuf = GObjectPtr<GdkPixbuf>(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
    if (!pixbuf) return std::nullopt;
  }
  gchar* raw_buffer = nullptr;
  gsize length = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw_buffer, &length, "png", error.out(), nullptr);
  GCharPtr buffer(raw_buffer);
  if (!saved || !buffer) return std::nullopt;
  return std::string(buffer.get(), length);
}

}  // namespace

std::vector<std::string> DesktopApps::application_folders() const {
  std::vector<std::string> folders;
  auto add = [&](std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Relative or empty entries are skipped.
    if (dir.empty() || dir.front() != '/') return;
    auto folder = dir == "/" ? "/applications" : dir + "/applications";
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  };
  add(g_get_user_data_dir());
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) add(*dir);
  return folders;
}

std::vector<DesktopEntry> DesktopApps::desktop_entries(const std::string& folder) const {
  std::vector<DesktopEntry> entries;
  std::error_code ec;
  const fs::path root(folder);
  // Errors stop the walk instead of throwing; an unreadable root yields an empty list.
  fs::recursive_directory_iterator it(
      root, fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Entries at this depth are still listed, but no folder below them is entered.
    if (it.depth() >= kMaxFolderDepth) it.disable_recursion_pending();
    const auto& path = it->path();
    std::error_code type_ec;
    // type_ec is not checked: a file whose type cannot be read counts as not regular and is
    // skipped.
    if (path.extension() != ".desktop" || !it->is_regular_file(type_ec)) continue;
    // Entries in subfolders get the folder names as prefixes: kde/a.desktop is "kde-a.desktop".
    std::string id = path.lexically_relative(root).string();
    std::ranges::replace(id, '/', '-');
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
    // A file GIO cannot parse is still listed, with the name and flag given here.
    DesktopEntry entry{id, "", path.string(), true};
    if (info) {
      const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
      entry.name = name ? name : "";
      entry.hidden = g_desktop_app_info_get_is_hidden(info.get());
    }
    entries.push_back(std::move(entry));
  }
  // Sorted by id so the result does not depend on the order the directory walk returns files in.
  std::ranges::sort(entries, {}, &DesktopEntry::id);
  return entries;
}

void DesktopApps::open_uri(const std::string& uri, std::function<void(bool)> done) {
  auto context = launch_context();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_default_launched,
                                          new Pending{std::move(done)});
}

void DesktopApps::open_file(const std::string& path, std::function<void(bool)> done) {
  GErrorSlot error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  // Relative paths and others that g_filename_to_uri rejects end as false.
  if (!uri) return finish_later(std::move(done), false);
  open_uri(uri.get(), std::move(done));
}

void DesktopApps::launch(const std::string& desktop_file, std::function<void(bool)> done) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(desktop_file.c_str()));
  if (!info) return finish_later(std::move(done), false);
  auto context = launch_context();
  // No URIs: the application is started on its own.
  g_app_info_launch_uris_async(G_APP_INFO(info.get()), nullptr, context.get(), nullptr, on_app_launched,
                               new Pending{std::move(done)});
}

std::vector<InstalledApp> DesktopApps::installed() const {
  std::vector<InstalledApp> apps;
  GObjectList all(g_app_info_get_all());
  for (GList* l = all.get(); l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    // Apps without an id or a name, or that ask not to be shown, are left out.
    if (id && name && g_app_info_should_show(info)) apps.push_back(InstalledApp{id, name});
  }
  std::ranges::sort(apps, [](const InstalledApp& a, const InstalledApp& b) {
    int order = g_utf8_collate(a.name.c_str(), b.name.c_str());
    // Names compare by locale collation; equal names fall back to the id so the order is stable.
    return order != 0 ? order < 0 : a.id < b.id;
  });
  return apps;
}

std::optional<std::string> DesktopApps::app_icon_png(const std::string& id, int size) const {
  // Only a desktop id is accepted here; anything with a slash, which would be a path, gives
  // nullopt.
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(id.c_str()));
  if (!info) return std::nullopt;
  return png_of(g_app_info_get_icon(G_APP_INFO(info.get())), size);
}

std::optional<std::string> DesktopApps::themed_icon_png(const std::string& icon_name, int size) const {
  GObjectPtr<GIcon> icon(g_themed_icon_new(icon_name.c_str()));
  return png_of(icon.get(), size);
}

}  // namespace vesk::linux_ui

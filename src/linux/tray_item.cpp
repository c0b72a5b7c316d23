#include "linux/tray_item.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "platform/hot_keys.h"

namespace vesk::linux_ui {

namespace {

GtkWidget* add_entry(GtkWidget* menu, const std::string& title, std::function<void()>* action, int position = -1) {
  GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* act = static_cast<std::function<void()>*>(data);
                     if (*act) (*act)();
                   }),
                   action);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu), item, position);
  return item;
}

}  // namespace

TrayItem::TrayItem(const std::string& id, const std::string& icon, platform::StatusMenu menu)
    : menu_(std::move(menu)), accels_(gtk_accel_group_new()) {
  indicator_ =
      GObjectPtr<AppIndicator>(app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_title(indicator_.get(), "Vesk");
  // The tray host looks the icon up in its own theme, which knows nothing of
  // a bundle that was unpacked and not installed: name the theme folder the
  // app itself found the icon in.
  if (GObjectPtr<GtkIconInfo> info(
          gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), icon.c_str(), 22, GtkIconLookupFlags{}));
      info) {
    if (const char* file = gtk_icon_info_get_filename(info.get())) {
      // <root>/hicolor/<size>/apps/<icon>.png: the root is four levels up.
      std::filesystem::path root(file);
      for (int up = 0; up < 4; ++up) root = root.parent_path();
      if (!root.string().starts_with("/usr/")) app_indicator_set_icon_theme_path(indicator_.get(), root.c_str());
    }
  }
  gtk_menu_ = GObjectPtr<GtkWidget>::sink(gtk_menu_new());
  GtkWidget* m = gtk_menu_.get();
  gtk_menu_set_accel_group(GTK_MENU(m), accels_.get());
  add_entry(m, menu_.show_title, &menu_.show);
  quick_item_ = add_entry(m, menu_.quick_title, &menu_.quick);
  gtk_menu_shell_append(GTK_MENU_SHELL(m), gtk_separator_menu_item_new());
  add_entry(m, menu_.quit_title, &menu_.quit);
  gtk_widget_show_all(m);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(m));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

TrayItem::~TrayItem() {
  // Leaves the tray at once, before the object goes.
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  gtk_widget_destroy(gtk_menu_.get());
}

void TrayItem::set_quick_accelerator(const std::string& key, std::uint32_t modifiers) {
  if (quick_key_) {
    // The exported menu keeps showing a removed accelerator: the entry is
    // replaced by a new one at the same place instead.
    GtkWidget* menu = gtk_menu_.get();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    const int position = g_list_index(children, quick_item_);
    g_list_free(children);
    gtk_widget_destroy(quick_item_);
    quick_item_ = add_entry(menu, menu_.quick_title, &menu_.quick, position);
    gtk_widget_show(quick_item_);
  }
  quick_key_ = 0;
  if (key.empty()) return;
  guint keyval = 0;
  switch (key.front()) {
    case ' ': keyval = GDK_KEY_space; break;
    case '\r': keyval = GDK_KEY_Return; break;
    case '\t': keyval = GDK_KEY_Tab; break;
    default: keyval = gdk_unicode_to_keyval(static_cast<unsigned char>(key.front())); break;
  }
  unsigned mods = 0;
  if (modifiers & platform::kHotKeyCommand) mods |= GDK_SUPER_MASK;
  if (modifiers & platform::kHotKeyOption) mods |= GDK_MOD1_MASK;
  if (modifiers & platform::kHotKeyControl) mods |= GDK_CONTROL_MASK;
  if (modifiers & platform::kHotKeyShift) mods |= GDK_SHIFT_MASK;
  quick_key_ = keyval;
  quick_mods_ = GdkModifierType(mods);
  gtk_widget_add_accelerator(quick_item_, "activate", accels_.get(), quick_key_, quick_mods_, GTK_ACCEL_VISIBLE);
}

void TrayItem::set_badge(const std::string& text) {
  // Trays show the label beside the icon; the guide keeps its width steady.
  app_indicator_set_label(indicator_.get(), text.c_str(), "99+");
}

}  // namespace vesk::linux_ui

#pragma once
// The tray item as a StatusNotifierItem (libayatana-appindicator): the
// desktops' common tray protocol over D-Bus, with its menu exported through
// dbusmenu. The item registers with the session's StatusNotifierWatcher.
#include <gtk/gtk.h>

#include <string>

#include "linux/gobject_ptr.h"
#include "platform/status_item.h"

typedef struct _AppIndicator AppIndicator;

namespace vesk::linux_ui {

class TrayItem final : public platform::StatusItem {
 public:
  // `id` names the item on the bus; `icon` is an icon-theme name.
  TrayItem(const std::string& id, const std::string& icon, platform::StatusMenu menu);
  ~TrayItem() override;

  void set_quick_accelerator(const std::string& key, std::uint32_t modifiers) override;
  void set_badge(const std::string& text) override;

 private:
  platform::StatusMenu menu_;
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<GtkWidget> gtk_menu_;
  GObjectPtr<GtkAccelGroup> accels_;
  GtkWidget* quick_item_ = nullptr;
  guint quick_key_ = 0;
  GdkModifierType quick_mods_{};
};

}  // namespace vesk::linux_ui

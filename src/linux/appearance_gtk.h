#pragma once
// Light or dark through GTK's dark-theme preference, which every window and
// WebKit's prefers-color-scheme follow. "System" follows the desktop's
// colour-scheme preference from the freedesktop settings portal, live, where
// the desktop offers it, and the GTK theme's own choice where not.
#include <gtk/gtk.h>

#include <optional>

#include "linux/gobject_ptr.h"
#include "platform/appearance.h"

namespace vesk::linux_ui {

class GtkAppearance final : public platform::Appearance {
 public:
  GtkAppearance();
  ~GtkAppearance() override;

  void apply(platform::AppearanceMode mode) override;

  // What the desktop asks for: true dark, false light, nullopt no preference
  // known (yet).
  std::optional<bool> desktop_prefers_dark() const { return desktop_dark_; }

 private:
  void update();
  void desktop_scheme(GVariant* value);
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_read(GObject* bus, GAsyncResult* result, gpointer data);
  static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                         gpointer self);

  platform::AppearanceMode mode_ = platform::AppearanceMode::System;
  bool theme_dark_ = false;  // the preference GTK started with
  std::optional<bool> desktop_dark_;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;
  unsigned subscription_ = 0;
};

}  // namespace vesk::linux_ui

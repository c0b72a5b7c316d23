#pragma once
// The window states the quick chat panel and the floating button share.

#include <gtk/gtk.h>

namespace vesk::linux_ui {

// Keeps `window` above the others on every workspace. The window manager
// drops both states when the window is hidden, and GTK takes that as the
// window's new wish, so they are asked for again on every map, not once.
inline void keep_above_on_every_workspace(GtkWindow* window) {
  auto apply = +[](GtkWidget* w, gpointer) {
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    gtk_window_stick(GTK_WINDOW(w));
  };
  apply(GTK_WIDGET(window), nullptr);
  g_signal_connect(window, "map", G_CALLBACK(apply), nullptr);
}

}  // namespace vesk::linux_ui

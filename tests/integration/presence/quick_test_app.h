#pragma once
// The one GtkApplication that the quick panel tests' windows belong to: a
// process can register only one on the session bus.
#include <gtk/gtk.h>

namespace vesk::linux_ui {

inline GtkApplication* quick_test_app() {
  static GtkApplication* app = [] {
    auto* a = gtk_application_new("app.vesk.desktop.quicktests", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(a), nullptr, nullptr);
    return a;
  }();
  return app;
}

}  // namespace vesk::linux_ui

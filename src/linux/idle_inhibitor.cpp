#include "linux/idle_inhibitor.h"

#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// The call runs on the main thread; a service that does not answer quickly is
// treated as absent.
constexpr int kCallTimeoutMs = 1000;

}  // namespace

IdleInhibitor::IdleInhibitor(GtkApplication* app) : app_(app) {}

IdleInhibitor::~IdleInhibitor() {
  while (!holds_.empty()) release(holds_.begin()->first);
  if (bus_) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::optional<guint32> IdleInhibitor::screen_saver_inhibit(const std::string& reason) {
  if (!bus_) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return std::nullopt;
  }
  GError* raw_error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(
      bus_, kService, kPath, kInterface, "Inhibit", g_variant_new("(ss)", "Vesk", reason.c_str()),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw_error);
  GErrorPtr error(raw_error);
  if (!result) return std::nullopt;
  guint32 cookie = 0;
  g_variant_get(result, "(u)", &cookie);
  g_variant_unref(result);
  return cookie;
}

std::optional<InhibitId> IdleInhibitor::inhibit(const std::string& reason) {
  std::optional<Hold> hold;
  if (auto cookie = screen_saver_inhibit(reason)) {
    hold = Hold{Through::screen_saver, *cookie};
  } else if (app_) {
    const guint cookie = gtk_application_inhibit(app_, nullptr, GTK_APPLICATION_INHIBIT_IDLE, reason.c_str());
    if (cookie != 0) hold = Hold{Through::gtk, cookie};
  }
  if (!hold) return std::nullopt;
  const InhibitId id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  holds_.emplace(id, *hold);
  return id;
}

void IdleInhibitor::release(InhibitId id) {
  auto it = holds_.find(id);
  if (it == holds_.end()) return;
  const Hold hold = it->second;
  holds_.erase(it);
  if (hold.through == Through::gtk) {
    gtk_application_uninhibit(app_, hold.cookie);
    return;
  }
  if (!bus_) return;
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "UnInhibit", g_variant_new("(u)", hold.cookie), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

}  // namespace vesk::linux_ui

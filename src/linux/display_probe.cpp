/*
 * Gathers facts about the session into SessionFacts with blocking calls, meant for start-up. On
 * X11 it only checks whether the X server opens; on Wayland it asks the session bus which desktop
 * services own their names, reads the ScreenCast and RemoteDesktop portal properties, and lists
 * the compositor's globals over a private Wayland connection. Every failed or late answer reads as
 * false or 0.
 */
#include "linux/display_probe.h"

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {
namespace {

// Each bus call blocks for at most this long; the Wayland round trip has its own limit.
constexpr int kBusLimitMs = 1000;
constexpr int kWaylandLimitMs = 1000;

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusLimitMs, nullptr,
                                                &error);
  // Any bus error, the timeout included, means not owned.
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool name_activatable(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusLimitMs, nullptr,
                                                &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariantIter* names = nullptr;
  const char* each = nullptr;
  bool found = false;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &each)) found = found || std::strcmp(each, name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// One uint32 property of a portal interface; 0 when it cannot be read.
unsigned portal_property(GDBusConnection* bus, const char* interface, const char* property) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kBusLimitMs,
      nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return 0;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A missing property, or one of another type, reads as 0 like a failed call.
  const unsigned result = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

// Only whether each interface is advertised, not its version.
struct Globals {
  bool screencopy = false;
  bool virtual_pointer = false;
  bool virtual_keyboard = false;
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, "zwlr_screencopy_manager_v1") == 0) g->screencopy = true;
  if (std::strcmp(interface, "zwlr_virtual_pointer_manager_v1") == 0) g->virtual_pointer = true;
  if (std::strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0) g->virtual_keyboard = true;
}
// Nothing to do, but the listener needs both entries.
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_sync_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {on_sync_done};

// The compositor's globals, read on a connection of our own and given up on
// when the compositor does not answer within the limit.
Globals wayland_globals() {
  Globals globals;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  bool done = false;
  // The sync callback fires once the compositor has handled the registry request, so by then every
  // global has been announced.
  wl_callback* sync = wl_display_sync(display);
  wl_callback_add_listener(sync, &kSyncListener, &done);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaylandLimitMs);
  while (!done) {
    // Events already queued are handled first; done may turn true there.
    if (wl_display_dispatch_pending(display) < 0) break;
    if (done) break;
    if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
    // Non-zero means events are already queued, so the loop goes back to dispatch them before
    // reading.
    if (wl_display_prepare_read(display) != 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    // Poll gets only what remains of the one-second budget; a timeout, a poll error or a spent
    // budget cancels the read and gives up.
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_read_events(display) < 0) break;
  }
  // Without the sync answer the list may be partial, so all three are reported absent.
  if (!done) globals = {};
  wl_callback_destroy(sync);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return globals;
}

bool x_server_answers() {
  const char* name = std::getenv("DISPLAY");
  // An unset or empty DISPLAY skips the connection attempt.
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // The connection only proves the server answers; it is closed at once.
  XCloseDisplay(display);
  return true;
}

}  // namespace

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Either variable is enough: XDG_SESSION_TYPE=wayland with no WAYLAND_DISPLAY still counts.
  return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

platform::SessionFacts probe_session(GDBusConnection* bus) {
  platform::SessionFacts f;
  f.wayland = wayland_session();
  if (const char* desktop = std::getenv("XDG_CURRENT_DESKTOP")) f.desktop = desktop;
  // On Wayland the X server (Xwayland) is never used for computer use.
  if (!f.wayland) {
    f.x11 = x_server_answers();
    // X11 sessions return here, so bus, portal and Wayland facts stay at their defaults.
    return f;
  }
  // Without a bus every bus and portal fact keeps its default; the Wayland globals are still read.
  if (bus) {
    f.mutter_screen_cast = name_has_owner(bus, "org.gnome.Mutter.ScreenCast");
    f.mutter_remote_desktop = name_has_owner(bus, "org.gnome.Mutter.RemoteDesktop");
    f.kwin = name_has_owner(bus, "org.kde.KWin");
    // Reading the portal's properties starts it when it is only activatable.
    if (name_has_owner(bus, "org.freedesktop.portal.Desktop") ||
        name_activatable(bus, "org.freedesktop.portal.Desktop")) {
      f.portal_screen_cast_version = portal_property(bus, "org.freedesktop.portal.ScreenCast", "version");
      f.portal_source_types = portal_property(bus, "org.freedesktop.portal.ScreenCast", "AvailableSourceTypes");
      f.portal_remote_desktop_version = portal_property(bus, "org.freedesktop.portal.RemoteDesktop", "version");
      f.portal_device_types = portal_property(bus, "org.freedesktop.portal.RemoteDesktop", "AvailableDeviceTypes");
    }
  }
  // The Wayland probe runs even with no bus, and a compositor that does not answer in time leaves
  // all three false.
  const Globals globals = wayland_globals();
  f.wlr_screencopy = globals.screencopy;
  f.wlr_virtual_pointer = globals.virtual_pointer;
  f.wlr_virtual_keyboard = globals.virtual_keyboard;
  return f;
}

}  // namespace vesk::linux_ui

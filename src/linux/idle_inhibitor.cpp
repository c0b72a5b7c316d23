#include "linux/idle_inhibitor.h"

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// A service that does not answer within this is treated as absent. The call
// never blocks, so the wait can be long: a hold the service grants after we
// stopped waiting would never be given back.
constexpr int kCallTimeoutMs = 25000;

void uninhibit(GDBusConnection* bus, guint32 cookie) {
  // The call keeps the connection until it is answered: when the inhibitor
  // is already gone, this may be the connection's last user, and a
  // connection that goes away drops what it has not sent yet.
  g_dbus_connection_call(
      bus, kService, kPath, kInterface, "UnInhibit", g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const GObjectPtr<GDBusConnection> kept(static_cast<GDBusConnection*>(data));
        GVariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
      },
      GObjectPtr<GDBusConnection>::ref(bus).release());
}

}  // namespace

// What an Inhibit call in flight needs when its answer comes: the inhibitor
// may be gone by then.
struct IdleInhibitor::Asking {
  std::weak_ptr<bool> alive;
  IdleInhibitor* self;
  InhibitId id;
};

IdleInhibitor::IdleInhibitor(GtkApplication* app) : app_(app) {
  // The session bus is already open for GApplication; this only shares it.
  GErrorSlot error;
  bus_ = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

IdleInhibitor::~IdleInhibitor() {
  *alive_ = false;
  while (!holds_.empty()) release(holds_.begin()->first);
  // The UnInhibit calls go out before the process may end.
  if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

std::optional<InhibitId> IdleInhibitor::inhibit(const std::string& reason) {
  if (!bus_ && !app_) return std::nullopt;
  const InhibitId id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;
  Hold& hold = holds_.emplace(id, Hold{Through::asking, 0, reason}).first->second;
  if (!bus_) {
    gtk_inhibit(hold);
    if (hold.through == Through::nothing) {
      holds_.erase(id);
      return std::nullopt;
    }
    return id;
  }
  // Asked without waiting: the answer (or the GTK fallback) comes on a later
  // turn, and the main thread never stalls on a slow service.
  g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "Inhibit",
                         g_variant_new("(ss)", "Vesk", reason.c_str()), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &IdleInhibitor::on_inhibited,
                         new Asking{alive_, this, id});
  return id;
}

void IdleInhibitor::on_inhibited(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  auto* bus = G_DBUS_CONNECTION(source);
  GErrorSlot error;
  GVariantPtr reply(g_dbus_connection_call_finish(bus, result, error.out()));
  std::optional<guint32> cookie;
  if (reply) {
    guint32 value = 0;
    g_variant_get(reply.get(), "(u)", &value);
    cookie = value;
  }
  if (auto alive = asking->alive.lock(); alive && *alive) {
    asking->self->answered(asking->id, cookie);
  } else if (cookie) {
    uninhibit(bus, *cookie);  // nobody is left to give it back later
  }
}

void IdleInhibitor::answered(InhibitId id, std::optional<guint32> cookie) {
  auto it = holds_.find(id);
  if (it == holds_.end()) {
    // Released while the call was in flight.
    if (cookie) uninhibit(bus_.get(), *cookie);
    return;
  }
  Hold& hold = it->second;
  if (cookie) {
    hold.through = Through::screen_saver;
    hold.cookie = *cookie;
    return;
  }
  gtk_inhibit(hold);
}

void IdleInhibitor::gtk_inhibit(Hold& hold) {
  hold.through = Through::nothing;
  if (!app_) return;
  const guint cookie = gtk_application_inhibit(app_, nullptr, GTK_APPLICATION_INHIBIT_IDLE, hold.reason.c_str());
  if (cookie == 0) return;
  hold.through = Through::gtk;
  hold.cookie = cookie;
}

void IdleInhibitor::release(InhibitId id) {
  auto it = holds_.find(id);
  if (it == holds_.end()) return;
  const Hold hold = it->second;
  holds_.erase(it);
  switch (hold.through) {
    case Through::gtk:
      gtk_application_uninhibit(app_, hold.cookie);
      break;
    case Through::screen_saver:
      uninhibit(bus_.get(), hold.cookie);
      break;
    case Through::asking:  // answered() gives the cookie back when it comes
    case Through::nothing:
      break;
  }
}

}  // namespace vesk::linux_ui

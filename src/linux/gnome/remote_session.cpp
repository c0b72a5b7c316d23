/*
 * Drives mutter's remote-desktop and screen-cast D-Bus services for one session at a time: it
 * reads the monitor layout from DisplayConfig, opens a remote-desktop session with a screen cast
 * linked to it, records one stream per monitor and sends pointer and keyboard input through it.
 * Opening is a chain of asynchronous calls (CreateSession, SessionId, screen-cast CreateSession,
 * RecordMonitor per monitor, Start) whose callbacks each check alive_ and generation_, so a drop()
 * midway turns every later answer into nothing. The session counts as open only once every stream
 * is attached and the devices have settled; input sent earlier is queued and flushed then. An idle
 * timer, a vanished service, a Closed signal or a layout change all end in drop(), which clears
 * the state and answers each waiter with failure.
 */
#include "linux/gnome/remote_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "linux/pipewire/video_stream.h"

namespace vesk::linux_ui {
namespace {

constexpr const char* kRemoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// Each call made through call() times out after this many milliseconds unless given its own limit.
constexpr int kCallLimitMs = 5000;
// The pointer is drawn into the pictures, as the screenshot shows it.
constexpr guint32 kCursorEmbedded = 1;
// The layout-mode value for which monitor positions and sizes are treated as logical (scaled)
// pixels.
constexpr guint32 kLayoutLogical = 1;
constexpr guint32 kShiftKeysym = 0xffe1;  // Shift_L
// How long the apps get to take up the session's new pointer and keyboard.
constexpr auto kDevicesSettle = std::chrono::milliseconds(300);

using Done = std::function<void(GVariant* reply, const GError* error)>;

// Makes an asynchronous call without auto-start, so an absent service fails instead of being
// launched; `done` may be empty, and when given it gets the reply or the error, both released
// right after it returns, so it must not keep them.
void call(GDBusConnection* bus, const char* name, const std::string& path, const char* interface, const char* method,
          GVariant* args, Done done, int limit_ms = kCallLimitMs) {
  g_dbus_connection_call(
      bus, name, path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The heap copy of done is owned here and freed on every path.
        std::unique_ptr<Done> fn(static_cast<Done*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (*fn) (*fn)(reply, error);
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
      },
      new Done(std::move(done)));
}

// What a signal or name watch reaches us through: it may be dispatched after
// the session is gone, so it holds the session only weakly.
struct Handle {
  // Checked on each dispatch; once the session object is destroyed, fn is no longer called.
  std::weak_ptr<int> alive;
  std::function<void(GVariant*)> fn;
};

// Subscribes to `member` from `sender` on `path`; GDBus frees the Handle when the subscription is
// removed, so fn lives exactly as long as the subscription.
unsigned subscribe(GDBusConnection* bus, const char* sender, const char* interface, const char* member,
                   const std::string& path, const std::shared_ptr<int>& alive, std::function<void(GVariant*)> fn) {
  return g_dbus_connection_signal_subscribe(
      bus, sender, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        auto* h = static_cast<Handle*>(data);
        if (h->alive.lock()) h->fn(params);
      },
      new Handle{alive, std::move(fn)}, [](gpointer data) { delete static_cast<Handle*>(data); });
}

// Calls fn with true when the name gains an owner and false when it loses one; the watch state is
// freed by GDBus on unwatch and ignored once alive is gone.
unsigned watch_name(GDBusConnection* bus, const char* name, const std::shared_ptr<int>& alive,
                    std::function<void(bool owned)> fn) {
  struct Watch {
    std::weak_ptr<int> alive;
    std::function<void(bool)> fn;
  };
  return g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (w->alive.lock()) w->fn(true);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        if (w->alive.lock()) w->fn(false);
      },
      new Watch{alive, std::move(fn)}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

// Odd transforms turn the picture a quarter way, so width and height swap: transform 1 turns a
// 1920x1080 mode into 1080x1920.
bool rotated(guint32 transform) { return transform % 2 == 1; }

}  // namespace

// Hashes the connector name into a display id with 64-bit FNV-1a.
platform::DisplayId gnome_display_id(const std::string& connector) {
  // FNV-1a: the same connector gets the same id in every process.
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : connector) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // A hash of 0 becomes 1, so the id is never 0.
  return h == 0 ? 1 : h;
}

// bus_ holds its own reference to the connection, released in the destructor; without a bus
// nothing is watched and open() fails.
GnomeRemoteSession::GnomeRemoteSession(EventLoop& loop, GDBusConnection* bus, Duration idle_close)
    : loop_(loop), bus_(bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr), idle_close_(idle_close) {
  if (!bus_) return;
  // The route was chosen because both services were there; the watches
  // correct that as soon as they hear otherwise.
  remote_desktop_owned_ = screen_cast_owned_ = true;
  // Losing either service drops any session at once.
  watch_remote_desktop_ = watch_name(bus_, kRemoteDesktopName, alive_, [this](bool owned) {
    remote_desktop_owned_ = owned;
    if (!owned) drop();
  });
  watch_screen_cast_ = watch_name(bus_, kScreenCastName, alive_, [this](bool owned) {
    screen_cast_owned_ = owned;
    if (!owned) drop();
  });
  // A layout change closes the session and refetches the layout; the next open() records the new
  // monitors.
  monitors_changed_signal_ =
      subscribe(bus_, kDisplayConfigName, kDisplayConfigName, "MonitorsChanged", kDisplayConfigPath, alive_,
                [this](GVariant*) {
                  // The streams were made for the old layout.
                  close();
                  fetch_monitors_async();
                });
}

// close() runs while alive_ still exists, so drop() can still send Stop and answer waiters;
// resetting alive_ afterwards makes callbacks still in flight return without touching this object.
GnomeRemoteSession::~GnomeRemoteSession() {
  close();
  alive_.reset();
  if (!bus_) return;
  if (watch_remote_desktop_) g_bus_unwatch_name(watch_remote_desktop_);
  if (watch_screen_cast_) g_bus_unwatch_name(watch_screen_cast_);
  if (monitors_changed_signal_) g_dbus_connection_signal_unsubscribe(bus_, monitors_changed_signal_);
  g_object_unref(bus_);
}

// --- Layout ------------------------------------------------------------------

void GnomeRemoteSession::set_monitors(GVariant* state) {
  guint32 serial = 0;
  GVariant* physical_v = nullptr;
  GVariant* logical_v = nullptr;
  GVariant* props_v = nullptr;
  // Parses a GetCurrentState reply into physical monitors with their modes, logical monitors with
  // position, scale and transform, and global properties; the @ parts are new references, released
  // at the end.
  g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &serial, &physical_v,
                &logical_v, &props_v);
  // Without a layout-mode property the value stays 2, not kLayoutLogical, so the layout is read as
  // physical.
  guint32 layout_mode = 2;
  g_variant_lookup(props_v, "layout-mode", "u", &layout_mode);
  const bool logical_layout = layout_mode == kLayoutLogical;

  // Each connector's current mode, in physical pixels.
  std::map<std::string, std::pair<int, int>> modes;
  GVariantIter monitors;
  g_variant_iter_init(&monitors, physical_v);
  GVariant* monitor = nullptr;
  while ((monitor = g_variant_iter_next_value(&monitors))) {
    const char* connector = nullptr;
    GVariant* mode_list = nullptr;
    g_variant_get(monitor, "((&s&s&s&s)@a(siiddada{sv})@a{sv})", &connector, nullptr, nullptr, nullptr, &mode_list,
                  nullptr);
    GVariantIter mode_iter;
    g_variant_iter_init(&mode_iter, mode_list);
    GVariant* mode = nullptr;
    while ((mode = g_variant_iter_next_value(&mode_iter))) {
      gint32 width = 0, height = 0;
      GVariant* mode_props = nullptr;
      g_variant_get(mode, "(&siiddad@a{sv})", nullptr, &width, &height, nullptr, nullptr, nullptr, &mode_props);
      gboolean current = FALSE;
      g_variant_lookup(mode_props, "is-current", "b", &current);
      // Only the mode flagged is-current is kept; a connector with no current mode stays out of
      // the map and therefore out of the result.
      if (current) modes[connector] = {width, height};
      g_variant_unref(mode_props);
      g_variant_unref(mode);
    }
    g_variant_unref(mode_list);
    g_variant_unref(monitor);
  }

  std::vector<Monitor> result;
  GVariantIter logical;
  g_variant_iter_init(&logical, logical_v);
  GVariant* lm = nullptr;
  while ((lm = g_variant_iter_next_value(&logical))) {
    gint32 x = 0, y = 0;
    double scale = 1;
    guint32 transform = 0;
    gboolean primary = FALSE;
    GVariant* members = nullptr;
    g_variant_get(lm, "(iidub@a(ssss)@a{sv})", &x, &y, &scale, &transform, &primary, &members, nullptr);
    const char* connector = nullptr;
    // Only the first connector of a logical monitor is read, so a logical monitor with several
    // connectors yields one Monitor named after the first.
    if (g_variant_n_children(members) > 0) g_variant_get_child(members, 0, "(&s&s&s&s)", &connector, nullptr, nullptr,
                                                                nullptr);
    // Logical monitors whose connector has no current mode, or whose scale is not positive, are
    // left out.
    if (connector && modes.contains(connector) && scale > 0) {
      auto [w, h] = modes[connector];
      if (rotated(transform)) std::swap(w, h);
      Monitor m;
      m.connector = connector;
      m.primary = primary;
      // Example: a 2880x1800 mode at scale 2 in a logical layout gives stage 1440x900,
      // stream_scale 2 and pixels_per_point 1; in a physical layout the stage is 2880x1800,
      // stream_scale 1 and pixels_per_point 2, while info is 1440x900 either way.
      m.stream_scale = logical_layout ? scale : 1;
      m.stage_width = logical_layout ? w / scale : w;
      m.stage_height = logical_layout ? h / scale : h;
      m.info.id = gnome_display_id(connector);
      m.info.width = w / scale;
      m.info.height = h / scale;
      m.info.x = x;
      m.info.y = y;
      m.info.pixels_per_point = logical_layout ? 1 : scale;
      result.push_back(std::move(m));
    }
    g_variant_unref(members);
    g_variant_unref(lm);
  }
  g_variant_unref(physical_v);
  g_variant_unref(logical_v);
  g_variant_unref(props_v);
  // Replaced whole, so a reader never sees a partial layout.
  monitors_ = std::move(result);
}

std::optional<std::vector<GnomeRemoteSession::Monitor>> GnomeRemoteSession::monitors() {
  // A cached layout, or no bus, returns at once; otherwise the call blocks for up to a second, and
  // a failure returns nullopt and leaves the cache empty, so the next call tries again.
  if (monitors_ || !bus_) return monitors_;
  // The first answer is waited for (briefly): the screenshot needs the
  // layout before it can size the picture. Later changes come by signal.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, kDisplayConfigName, kDisplayConfigPath, kDisplayConfigName,
                                                "GetCurrentState", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                1000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  set_monitors(reply);
  g_variant_unref(reply);
  return monitors_;
}

void GnomeRemoteSession::fetch_monitors_async() {
  // The cache is emptied first so monitors() cannot hand out the old layout; if a blocking
  // monitors() call fills it before this reply arrives, the reply is ignored.
  monitors_.reset();
  std::weak_ptr<int> alive = alive_;
  call(bus_, kDisplayConfigName, kDisplayConfigPath, kDisplayConfigName, "GetCurrentState", nullptr,
       [this, alive](GVariant* reply, const GError*) {
         if (alive.lock() && reply && !monitors_) set_monitors(reply);
       });
}

// --- Opening and closing -------------------------------------------------------

void GnomeRemoteSession::open(std::function<void(bool)> ready) {
  // Any open request counts as activity and pushes back the idle close.
  touch();
  if (state_ == State::open) {
    // Posted rather than called, so ready never runs inside open(), even when the session is
    // already open.
    loop_.post([ready = std::move(ready)] { ready(true); });
    return;
  }
  ready_.push_back(std::move(ready));
  // A caller arriving during opening only waits in ready_; opened() or drop() answers all waiters
  // together.
  if (state_ == State::opening) return;
  if (!bus_ || !available()) {
    // Fails through opened(false), which answers this waiter by post.
    opened(false);
    return;
  }
  begin_open();
}

void GnomeRemoteSession::begin_open() {
  state_ = State::opening;
  // Each attempt gets a new generation; every callback captures it and does nothing once drop() or
  // a newer attempt has moved it on.
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<int> alive = alive_;
  auto current = [this, alive, generation] { return alive.lock() && generation == generation_; };
  // The whole chain must finish within kOpenLimit, or the attempt fails.
  open_limit_ = loop_.schedule(kOpenLimit, [this, current] {
    open_limit_ = 0;
    if (current() && state_ == State::opening) opened(false);
  });

  // May block briefly for the first layout.
  const auto layout = monitors();
  if (!layout || layout->empty()) {
    // Failure is posted, so no ready callback runs inside open().
    loop_.post([this, current] {
      if (current()) opened(false);
    });
    return;
  }
  streams_.clear();
  // One slot per monitor in layout order; per-stream callbacks capture the slot index.
  for (const Monitor& m : *layout) streams_.push_back(StreamSlot{m.connector, {}, 0, nullptr});

  // The remote-desktop session first: it brings the virtual keyboard that
  // gives a headless seat its focus, and the screen cast is made part of it.
  call(bus_, kRemoteDesktopName, kRemoteDesktopPath, kRemoteDesktopName, "CreateSession", nullptr,
       [this, current](GVariant* reply, const GError*) {
         if (!current()) return;
         if (!reply) return opened(false);
         const char* path = nullptr;
         g_variant_get(reply, "(&o)", &path);
         remote_desktop_path_ = path;
         // A Closed signal from mutter for this session drops it.
         closed_signal_ = subscribe(bus_, kRemoteDesktopName, kRemoteDesktopSession, "Closed", remote_desktop_path_,
                                    alive_, [this, current](GVariant*) {
                                      if (current()) drop();
                                    });
         call(bus_, kRemoteDesktopName, remote_desktop_path_, "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"),
              [this, current](GVariant* id_reply, const GError*) {
                if (!current()) return;
                if (!id_reply) return opened(false);
                GVariant* value = nullptr;
                g_variant_get(id_reply, "(v)", &value);
                // A SessionId that is not a string gives an empty id.
                const std::string id = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                                           ? g_variant_get_string(value, nullptr)
                                           : std::string();
                g_variant_unref(value);
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(id.c_str()));
                call(bus_, kScreenCastName, kScreenCastPath, kScreenCastName, "CreateSession",
                     g_variant_new("(a{sv})", &options), [this, current](GVariant* cast_reply, const GError*) {
                       if (!current()) return;
                       if (!cast_reply) return opened(false);
                       const char* cast_path = nullptr;
                       g_variant_get(cast_reply, "(&o)", &cast_path);
                       screen_cast_path_ = cast_path;
                       // Records the monitors one by one, starting at slot 0.
                       record_monitors(0);
                     });
              });
       });
}

// Sends RecordMonitor for streams_[next], subscribes to that stream's node announcement, then
// moves to next + 1; after the last slot it starts the session, and any failed call fails the
// whole open.
void GnomeRemoteSession::record_monitors(std::size_t next) {
  const std::uint64_t generation = generation_;
  std::weak_ptr<int> alive = alive_;
  auto current = [this, alive, generation] { return alive.lock() && generation == generation_; };
  // Example: with two monitors, calls go out for slots 0 and 1 in turn, and the call with next ==
  // 2 starts the session.
  if (next == streams_.size()) return start_session();
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorEmbedded));
  call(bus_, kScreenCastName, screen_cast_path_, kScreenCastSession, "RecordMonitor",
       g_variant_new("(sa{sv})", streams_[next].connector.c_str(), &options),
       [this, current, next](GVariant* reply, const GError*) {
         if (!current()) return;
         if (!reply) return opened(false);
         const char* path = nullptr;
         g_variant_get(reply, "(&o)", &path);
         StreamSlot& slot = streams_[next];
         slot.path = path;
         // Heard before Start, which is what makes mutter announce the node.
         slot.signal = subscribe(bus_, kScreenCastName, kScreenCastStream, "PipeWireStreamAdded", slot.path, alive_,
                                 [this, current, next](GVariant* params) {
                                   if (!current()) return;
                                   guint32 node = 0;
                                   g_variant_get(params, "(u)", &node);
                                   stream_added(next, node);
                                 });
         record_monitors(next + 1);
       });
}

// PipeWire is connected before Start, so streams can be attached as soon as mutter announces their
// nodes; a PipeWire failure later drops the session.
void GnomeRemoteSession::start_session() {
  const std::uint64_t generation = generation_;
  std::weak_ptr<int> alive = alive_;
  auto current = [this, alive, generation] { return alive.lock() && generation == generation_; };
  pipewire_ = PipeWireConnection::connect([this, current](std::string) {
    if (current()) drop();
  });
  if (!pipewire_) return opened(false);
  call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "Start", nullptr,
       [this, current](GVariant* reply, const GError*) {
         if (!current()) return;
         if (!reply) return opened(false);
         // Mutter adds the session's virtual pointer and keyboard to the seat
         // only when they first send something, and the apps then need a
         // moment to take them up: events sent before that are lost. So a
         // pointer motion of nothing and a lone Shift tap go first, and the
         // session counts as open only a moment later.
         call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "NotifyPointerMotionRelative",
              g_variant_new("(dd)", 0.0, 0.0), nullptr);
         call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "NotifyKeyboardKeysym",
              g_variant_new("(ub)", kShiftKeysym, TRUE), nullptr);
         call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "NotifyKeyboardKeysym",
              g_variant_new("(ub)", kShiftKeysym, FALSE), nullptr);
         loop_.schedule(kDevicesSettle, [this, current] {
           if (!current()) return;
           devices_ready_ = true;
           // Open needs both conditions; if the streams are not all attached yet, stream_added()
           // completes the open when the last one arrives.
           if (state_ == State::opening && streams_ready()) opened(true);
         });
       });
}

// False with no slots, so an empty layout never counts as ready.
bool GnomeRemoteSession::streams_ready() const {
  return !streams_.empty() &&
         std::ranges::all_of(streams_, [](const StreamSlot& slot) { return slot.stream != nullptr; });
}

void GnomeRemoteSession::stream_added(std::size_t slot, std::uint32_t node) {
  // Ignores an out-of-range slot, an absent PipeWire connection and a second announcement for a
  // slot that already has its stream.
  if (slot >= streams_.size() || !pipewire_ || streams_[slot].stream) return;
  const std::uint64_t generation = generation_;
  std::weak_ptr<int> alive = alive_;
  auto current = [this, alive, generation] { return alive.lock() && generation == generation_; };
  streams_[slot].stream = std::make_unique<VideoStream>(
      *pipewire_, node,
      VideoStream::Events{.frame = [this, current, slot] {
                            if (!current()) return;
                            // Records the frame time for this monitor, then wakes every frame
                            // waiter, whichever monitor the frame came from.
                            streams_[slot].last_frame = loop_.now();
                            wake_frame_waiters();
                          },
                          .failed = [this, current](std::string) {
                            // Deferred: the stream is inside its own callback.
                            loop_.post([this, current] {
                              if (current()) drop();
                            });
                          }});
  // A stream that fails to set up fails the whole open.
  if (!streams_[slot].stream->ok()) return opened(false);
  // Mirrors start_session's check: whichever of the settle timer and the last stream comes second
  // opens the session.
  if (devices_ready_ && streams_ready()) opened(true);
}

// Settles one open attempt: the limit timer is cancelled either way; success starts the idle timer
// and sends queued input, while failure tears everything down through drop().
void GnomeRemoteSession::opened(bool ok) {
  if (open_limit_) {
    loop_.cancel(open_limit_);
    open_limit_ = 0;
  }
  if (ok) {
    state_ = State::open;
    arm_idle();
    flush_pending_input();
  } else {
    drop();
  }
  // Taken out before posting, so a waiter that calls open() again starts a fresh list.
  auto waiting = std::exchange(ready_, {});
  for (auto& ready : waiting) {
    loop_.post([ready = std::move(ready), ok] { ready(ok); });
  }
}

// Ends the session from any state and may run repeatedly: bumping generation_ first orphans every
// pending callback, then timers, subscriptions, streams, PipeWire and queued input are released
// and each ready waiter is told false.
void GnomeRemoteSession::drop() {
  const bool was_active = state_ != State::closed;
  ++generation_;
  if (open_limit_) {
    loop_.cancel(open_limit_);
    open_limit_ = 0;
  }
  if (idle_timer_) {
    loop_.cancel(idle_timer_);
    idle_timer_ = 0;
  }
  if (bus_) {
    if (closed_signal_) g_dbus_connection_signal_unsubscribe(bus_, closed_signal_);
    for (const unsigned id : session_signals_) g_dbus_connection_signal_unsubscribe(bus_, id);
    for (auto& slot : streams_) {
      if (slot.signal) g_dbus_connection_signal_unsubscribe(bus_, slot.signal);
    }
    // Stopping the remote-desktop session stops the screen cast linked to it.
    if (was_active && !remote_desktop_path_.empty() && remote_desktop_owned_)
      call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "Stop", nullptr, nullptr);
  }
  closed_signal_ = 0;
  session_signals_.clear();
  devices_ready_ = false;
  streams_.clear();
  pipewire_.reset();
  remote_desktop_path_.clear();
  screen_cast_path_.clear();
  state_ = State::closed;
  // Each queued argument holds one reference, released here because it will never be sent.
  for (auto& [_, args] : pending_input_) g_variant_unref(args);
  pending_input_.clear();
  auto waiting = std::exchange(ready_, {});
  for (auto& ready : waiting) {
    loop_.post([ready = std::move(ready)] { ready(false); });
  }
  // Whoever waits for a frame learns of the failure now.
  wake_frame_waiters();
}

void GnomeRemoteSession::close() { drop(); }

void GnomeRemoteSession::touch() {
  // A closed session has no timer: nothing wakes up while computer use rests.
  if (state_ != State::closed) arm_idle();
}

// Restarts the idle countdown: after idle_close_ with no touch(), the session is dropped.
void GnomeRemoteSession::arm_idle() {
  if (idle_timer_) loop_.cancel(idle_timer_);
  std::weak_ptr<int> alive = alive_;
  idle_timer_ = loop_.schedule(idle_close_, [this, alive] {
    if (!alive.lock()) return;
    idle_timer_ = 0;
    if (state_ != State::closed) drop();
  });
}

// --- Frames ----------------------------------------------------------------------

VideoStream* GnomeRemoteSession::stream(const std::string& connector) {
  // Streams are handed out only while the session is open, never from one that is still opening or
  // has been dropped.
  if (state_ != State::open) return nullptr;
  for (auto& slot : streams_) {
    if (slot.connector == connector) return slot.stream.get();
  }
  return nullptr;
}

std::uint64_t GnomeRemoteSession::on_next_frame(std::function<void()> fn) {
  // Ids only count up, so cancel_frame_wait with an id already woken does nothing.
  frame_waiters_[next_waiter_] = std::move(fn);
  return next_waiter_++;
}

void GnomeRemoteSession::cancel_frame_wait(std::uint64_t id) { frame_waiters_.erase(id); }

void GnomeRemoteSession::wake_frame_waiters() {
  // One-shot: waiters are taken out and posted, so each runs once, after the current call, and one
  // that registers again waits for the next frame.
  auto waiting = std::exchange(frame_waiters_, {});
  for (auto& [_, fn] : waiting) {
    loop_.post(std::move(fn));
  }
}

// --- Input -------------------------------------------------------------------------

void GnomeRemoteSession::send_input(const char* method, GVariant* args) {
  // The floating reference is sunk, so args has one owned reference whether it is sent now or
  // queued.
  g_variant_ref_sink(args);
  // Every input, even one only queued, counts as activity.
  last_input_ = loop_.now();
  touch();
  if (state_ == State::open) {
    call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, method, args, nullptr);
    g_variant_unref(args);
    return;
  }
  // Not open yet: the event is queued, which also starts opening.
  queue_input(method, args);
}

void GnomeRemoteSession::queue_input(std::string method, GVariant* args) {
  // Without an available service the event is discarded and its reference released.
  if (!available()) {
    g_variant_unref(args);
    return;
  }
  pending_input_.emplace_back(std::move(method), args);
  // A closed session starts opening; the empty callback suffices because opened() flushes the
  // queue.
  if (state_ == State::closed) open([](bool) {});
}

void GnomeRemoteSession::flush_pending_input() {
  // Sent in queue order, which keeps motions, buttons and keys in sequence.
  auto pending = std::exchange(pending_input_, {});
  for (auto& [method, args] : pending) {
    // An empty method marks a queued absolute motion whose args name a connector rather than a
    // stream path.
    if (method.empty()) {
      // Absolute motion queued before the stream paths were known.
      const char* connector = nullptr;
      double x = 0, y = 0;
      g_variant_get(args, "(&sdd)", &connector, &x, &y);
      // A connector with no stream in the new session drops the motion.
      if (auto path = stream_path(connector))
        call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "NotifyPointerMotionAbsolute",
             g_variant_new("(sdd)", path->c_str(), x, y), nullptr);
    } else {
      call(bus_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, method.c_str(), args, nullptr);
    }
    g_variant_unref(args);
  }
}

// Calls a method on the open remote-desktop session with file-descriptor passing; when the session
// is not open, the args are released and done gets (nullptr, nullptr) by post, which callers treat
// as failure.
void GnomeRemoteSession::call_session(const char* method, GVariant* args, Reply done) {
  if (state_ != State::open) {
    // Sinking and then unreffing frees a floating args.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    loop_.post([done = std::move(done)] { done(nullptr, nullptr); });
    return;
  }
  struct Call {
    std::weak_ptr<int> alive;
    Reply done;
  };
  g_dbus_connection_call_with_unix_fd_list(
      bus_, kRemoteDesktopName, remote_desktop_path_.c_str(), kRemoteDesktopSession, method, args, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> c(static_cast<Call*>(data));
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
        // reply and fds are released after done returns, so done must not keep them.
        if (c->alive.lock()) c->done(reply, fds);
        if (reply) g_variant_unref(reply);
        if (fds) g_object_unref(fds);
        g_clear_error(&error);
      },
      new Call{alive_, std::move(done)});
}

void GnomeRemoteSession::on_session_signal(const char* member, std::function<void(GVariant*)> fn) {
  // Nothing is subscribed unless the session is open; the ids go into session_signals_, which
  // drop() unsubscribes.
  if (state_ != State::open) return;
  session_signals_.push_back(
      subscribe(bus_, kRemoteDesktopName, kRemoteDesktopSession, member, remote_desktop_path_, alive_, std::move(fn)));
}

// The time of the monitor's last frame, or a default TimePoint for an unknown connector.
TimePoint GnomeRemoteSession::last_frame(const std::string& connector) const {
  for (const auto& slot : streams_) {
    if (slot.connector == connector) return slot.last_frame;
  }
  return {};
}

// Empty until RecordMonitor has answered for that slot.
std::optional<std::string> GnomeRemoteSession::stream_path(const std::string& connector) const {
  for (const auto& slot : streams_) {
    if (slot.connector == connector && !slot.path.empty()) return slot.path;
  }
  return std::nullopt;
}

void GnomeRemoteSession::move_pointer(double x, double y) {
  // Maps a stage point to the monitor that holds it, or the nearest one, and then to that
  // monitor's stream pixels.
  const auto layout = monitors();
  if (!layout || layout->empty()) return;
  // The monitor that holds the point; beyond every edge, the nearest one,
  // with the point pulled inside it.
  const Monitor* best = nullptr;
  double best_distance = 0;
  for (const Monitor& m : *layout) {
    // dx and dy are 0 inside the monitor; past the right or bottom edge the + 1 counts the edge
    // itself as outside, since the monitor spans x up to x + stage_width - 1.
    const double dx = x < m.info.x ? m.info.x - x : (x >= m.info.x + m.stage_width ? x - (m.info.x + m.stage_width) + 1 : 0);
    const double dy = y < m.info.y ? m.info.y - y : (y >= m.info.y + m.stage_height ? y - (m.info.y + m.stage_height) + 1 : 0);
    // Squared distance suffices for comparing; on a tie the earlier monitor stays.
    const double distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = &m;
      best_distance = distance;
    }
  }
  // Example: a monitor at x 0 with stage width 1440 and stream_scale 2, point x 1500: it is the
  // nearest, and sx = clamp(3000, 0, 2879) = 2879.
  const double sx = std::clamp((x - best->info.x) * best->stream_scale, 0.0, best->stage_width * best->stream_scale - 1);
  const double sy = std::clamp((y - best->info.y) * best->stream_scale, 0.0, best->stage_height * best->stream_scale - 1);
  const std::string connector = best->connector;
  // The stream path is known only once the session is open; an event sent
  // earlier names it when it goes out.
  if (state_ == State::open) {
    if (auto path = stream_path(connector))
      send_input("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", path->c_str(), sx, sy));
    return;
  }
  // Recorded here because queue_input, unlike send_input, does not record activity.
  last_input_ = loop_.now();
  // Keeps its place among the events queued for the opening session.
  queue_input("", g_variant_ref_sink(g_variant_new("(sdd)", connector.c_str(), sx, sy)));
}

}  // namespace vesk::linux_ui

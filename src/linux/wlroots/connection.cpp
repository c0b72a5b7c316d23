/*
 * Keeps one Wayland connection to a wlroots-style compositor, binds the globals the rest of the
 * code needs, and tracks each output's position and size. open() connects and waits through two
 * sync round trips so the listeners fill in state. It then attaches a GLib source that drives
 * libwayland's prepare, read and dispatch cycle from the main loop. Errors go through flush() to
 * mark_dead(), which stops polling and runs the on_lost callbacks on a later idle turn.
 */
#include "linux/wlroots/connection.h"

#include <glib.h>
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace vesk::linux_ui {

// --- Reading events on the main loop ----------------------------------------
//
// The usual prepare/read/dispatch cycle of libwayland, so that a read never
// waits: the loop polls the socket and we read only what is there.

struct WlrConnection::Source {
  // Must stay the first member: the GLib callbacks cast the GSource pointer they get back to
  // Source.
  GSource base;
  // The connection drops the source before it is destroyed, so this pointer never dangles while
  // the source is attached.
  WlrConnection* owner;
  GPollFD fd;
  // True from a successful wl_display_prepare_read until the matching read or cancel.
  bool reading;
};

namespace {

// Never ready by itself and never on a timer: it only starts a read and chooses which poll events
// to wait for.
gboolean source_prepare(GSource* base, gint* timeout) {
  auto* s = reinterpret_cast<WlrConnection::Source*>(base);
  *timeout = -1;
  WlrConnection* c = s->owner;
  if (c->dead()) return FALSE;
  wl_display* d = c->display();
  // prepare_read fails while events are still queued, so those are dispatched until the queue is
  // empty.
  while (wl_display_prepare_read(d) != 0) {
    if (wl_display_dispatch_pending(d) < 0) {
      c->flush();  // notices the error and marks the connection dead
      return FALSE;
    }
  }
  s->reading = true;
  // Whatever the last turn queued goes out before we sleep.
  if (wl_display_flush(d) < 0 && errno == EAGAIN) s->fd.events = G_IO_IN | G_IO_OUT | G_IO_ERR | G_IO_HUP;
  else s->fd.events = G_IO_IN | G_IO_ERR | G_IO_HUP;
  // When the flush met a full socket buffer, G_IO_OUT was added, so the loop wakes once it drains
  // and the next prepare flushes again.
  return FALSE;
}

gboolean source_check(GSource* base) {
  auto* s = reinterpret_cast<WlrConnection::Source*>(base);
  if (!s->reading) return FALSE;
  s->reading = false;
  wl_display* d = s->owner->display();
  if (s->fd.revents & (G_IO_IN | G_IO_ERR | G_IO_HUP)) {
    // A closed socket reads as an error here, which dispatch then reports.
    wl_display_read_events(d);
    return TRUE;
  }
  // Nothing to read: the started read is cancelled, and a writable socket still counts as ready.
  wl_display_cancel_read(d);
  return (s->fd.revents & G_IO_OUT) != 0;
}

gboolean source_dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<WlrConnection::Source*>(base);
  WlrConnection* c = s->owner;
  if (c->dead()) return G_SOURCE_CONTINUE;
  // Errors from dispatching or a hung-up socket go through flush(), which sees them and marks the
  // connection dead.
  if (wl_display_dispatch_pending(c->display()) < 0 || wl_display_get_error(c->display()) != 0) c->flush();
  else if (s->fd.revents & (G_IO_ERR | G_IO_HUP)) c->flush();
  return G_SOURCE_CONTINUE;
}

void source_finalize(GSource* base) {
  auto* s = reinterpret_cast<WlrConnection::Source*>(base);
  // A read left open at teardown is cancelled so libwayland's count of pending readers stays
  // balanced.
  if (s->reading && !s->owner->dead()) wl_display_cancel_read(s->owner->display());
  s->reading = false;
}

GSourceFuncs source_funcs = {source_prepare, source_check, source_dispatch, source_finalize, nullptr, nullptr};

// Binds no newer version than the listeners here handle: a compositor offering wl_output version 4
// gets 3.
std::uint32_t at_most(std::uint32_t offered, std::uint32_t wanted) { return std::min(offered, wanted); }

}  // namespace

// --- Listeners -------------------------------------------------------------

struct WlrConnection::Listeners {
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* c = static_cast<WlrConnection*>(data);
    auto is = [interface](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
    // Each singleton global is bound once; a repeated announcement of the same interface is
    // ignored.
    if (is(wl_shm_interface) && !c->shm_) {
      c->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (is(wl_seat_interface) && !c->seat_) {
      c->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, at_most(version, 5)));
    } else if (is(wl_output_interface)) {
      c->bind_output(name, version);
    } else if (is(zxdg_output_manager_v1_interface) && !c->xdg_outputs_) {
      c->xdg_outputs_ = static_cast<zxdg_output_manager_v1*>(
          wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, at_most(version, 3)));
      // Outputs announced before the manager get their xdg_output now; add_xdg_output skips those
      // that already have one.
      for (auto& [_, out] : c->outputs_) c->add_xdg_output(*out);
    } else if (is(zwlr_screencopy_manager_v1_interface) && !c->screencopy_) {
      c->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    } else if (is(zwlr_virtual_pointer_manager_v1_interface) && !c->pointer_manager_) {
      c->pointer_manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (is(zwp_virtual_keyboard_manager_v1_interface) && !c->keyboard_manager_) {
      c->keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (is(zwlr_foreign_toplevel_manager_v1_interface) && !c->toplevel_global_) {
      // The toplevel manager is only noted here and bound later, on demand, by
      // bind_toplevel_manager().
      c->toplevel_global_ = name;
      c->toplevel_version_ = at_most(version, 2);
    }
  }

  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* c = static_cast<WlrConnection*>(data);
    // Only outputs are removed on the fly; the removal of any other global is ignored.
    auto it = c->outputs_.find(name);
    if (it == c->outputs_.end()) return;
    if (it->second->xdg_output) zxdg_output_v1_destroy(it->second->xdg_output);
    wl_output_destroy(it->second->output);
    c->outputs_.erase(it);
  }

  static void output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t, const char*, const char*, std::int32_t) {}
  static void output_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                          std::int32_t) {
    // Only the current mode gives the output's pixel size; other advertised modes are skipped.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    auto* out = static_cast<WlrOutput*>(data);
    out->pixel_width = width;
    out->pixel_height = height;
  }
  static void output_done(void*, wl_output*) {}
  static void output_scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<WlrOutput*>(data)->scale = std::max(1, factor);
  }

  static void xdg_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* out = static_cast<WlrOutput*>(data);
    out->x = x;
    out->y = y;
  }
  static void xdg_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* out = static_cast<WlrOutput*>(data);
    out->logical_width = width;
    out->logical_height = height;
    out->has_logical = true;
  }
  static void xdg_done(void*, zxdg_output_v1*) {}
  static void xdg_name(void* data, zxdg_output_v1*, const char* name) { static_cast<WlrOutput*>(data)->name = name; }
  static void xdg_description(void*, zxdg_output_v1*, const char*) {}

  static constexpr wl_registry_listener registry = {global, global_remove};
  static constexpr wl_output_listener output = {output_geometry, output_mode, output_done, output_scale};
  static constexpr zxdg_output_v1_listener xdg_output = {xdg_position, xdg_size, xdg_done, xdg_name,
                                                         xdg_description};
};

// --- The connection -----------------------------------------------------------

std::shared_ptr<WlrConnection> WlrConnection::open(const std::string& name, int timeout_ms) {
  wl_display* display = wl_display_connect(name.empty() ? nullptr : name.c_str());
  if (!display) return nullptr;
  std::shared_ptr<WlrConnection> c(new WlrConnection(display));
  c->registry_ = wl_display_get_registry(display);
  // The listener is in place before the first sync, so every announced global is seen during the
  // wait.
  wl_registry_add_listener(c->registry_, &Listeners::registry, c.get());
  // Two exchanges: the globals, then what the bound outputs say.
  if (!c->wait_for_answers(timeout_ms) || !c->wait_for_answers(timeout_ms)) return nullptr;

  // g_source_new allocates sizeof(Source) bytes, so the GSource header is followed by the fields
  // above.
  auto* source = reinterpret_cast<Source*>(g_source_new(&source_funcs, sizeof(Source)));
  source->owner = c.get();
  source->reading = false;
  source->fd.fd = wl_display_get_fd(display);
  source->fd.events = G_IO_IN | G_IO_ERR | G_IO_HUP;
  source->fd.revents = 0;
  g_source_add_poll(&source->base, &source->fd);
  g_source_set_name(&source->base, "vesk wayland");
  g_source_attach(&source->base, nullptr);
  c->source_.reset(&source->base);
  return c;
}

WlrConnection::WlrConnection(wl_display* display) : display_(display) {}

WlrConnection::~WlrConnection() {
  // The source goes first so no loop callback can reach this object or its display during
  // teardown.
  source_.reset();
  // Proxies are client-side memory: freed whether or not the compositor is
  // still there.
  for (auto& [_, out] : outputs_) {
    if (out->xdg_output) zxdg_output_v1_destroy(out->xdg_output);
    wl_output_destroy(out->output);
  }
  if (xdg_outputs_) zxdg_output_manager_v1_destroy(xdg_outputs_);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (pointer_manager_) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
  if (keyboard_manager_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboard_manager_));
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

// Sends a sync request and pumps events until its done callback fires; false on a read, dispatch
// or flush error or when timeout_ms runs out.
bool WlrConnection::wait_for_answers(int timeout_ms) {
  bool answered = false;
  static constexpr wl_callback_listener done = {
      [](void* data, wl_callback* cb, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(cb);
      }};
  // Events answering earlier requests arrive before the sync's done event, so a true return means
  // they have all been handled.
  wl_callback* cb = wl_display_sync(display_);
  wl_callback_add_listener(cb, &done, &answered);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!answered) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
    if (answered) break;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (wl_display_prepare_read(display_) != 0) continue;
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display_);
      continue;  // the deadline check ends the wait
    }
    if (wl_display_read_events(display_) < 0) return false;
  }
  return true;
}

void WlrConnection::bind_output(std::uint32_t global, std::uint32_t version) {
  auto out = std::make_unique<WlrOutput>();
  out->global = global;
  out->output = static_cast<wl_output*>(wl_registry_bind(registry_, global, &wl_output_interface, at_most(version, 3)));
  // The listener's data is the WlrOutput itself, whose address stays fixed because the map holds
  // it through unique_ptr.
  wl_output_add_listener(out->output, &Listeners::output, out.get());
  add_xdg_output(*out);
  outputs_[global] = std::move(out);
}

void WlrConnection::add_xdg_output(WlrOutput& out) {
  // Called both when an output is bound and when the manager appears; whichever comes second
  // creates the object.
  if (!xdg_outputs_ || out.xdg_output) return;
  out.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_outputs_, out.output);
  zxdg_output_v1_add_listener(out.xdg_output, &Listeners::xdg_output, &out);
}

void WlrConnection::flush() {
  if (dead_) return;
  // EAGAIN only means the socket buffer is full; a real write error or a protocol error marks the
  // connection dead.
  if ((wl_display_flush(display_) < 0 && errno != EAGAIN) || wl_display_get_error(display_) != 0) mark_dead();
}

void WlrConnection::mark_dead() {
  if (dead_) return;
  dead_ = true;
  // A closed socket polls as ready for ever: stop watching it.
  source_.reset();
  // Told on a later turn, never inside the call that noticed it.
  auto* weak = new std::weak_ptr<WlrConnection>(weak_from_this());
  // The idle callback holds only a heap-allocated weak pointer, freed by the destroy notify; if
  // the connection is gone by then, nothing runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto self = static_cast<std::weak_ptr<WlrConnection>*>(data)->lock();
        if (!self) return G_SOURCE_REMOVE;
        // The list is moved out and cleared first, so each callback runs once; self keeps the
        // connection alive while they run.
        auto lost = std::move(self->lost_);
        self->lost_.clear();
        for (auto& fn : lost) fn();
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WlrConnection>*>(data); });
}

void WlrConnection::on_lost(std::function<void()> lost) {
  lost_.push_back(std::move(lost));
  // A listener added after the loss still hears of it: clearing dead_ lets mark_dead schedule
  // another idle notification.
  if (dead_) {
    dead_ = false;
    mark_dead();
  }
}

std::vector<const WlrOutput*> WlrConnection::outputs() const {
  std::vector<const WlrOutput*> out;
  for (const auto& [_, o] : outputs_) {
    // An output is listed only once it has either a logical size or a current mode.
    if (!o->has_logical && o->pixel_width <= 0) continue;
    out.push_back(o.get());
  }
  return out;
}

const WlrOutput* WlrConnection::output(std::uint32_t global) const {
  auto it = outputs_.find(global);
  return it == outputs_.end() ? nullptr : it->second.get();
}

WlrConnection::Box WlrConnection::layout_box() const {
  int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
  for (const WlrOutput* o : outputs()) {
    // Without xdg_output the logical size is pixels over scale: 2560 by 1440 at scale 2 counts as
    // 1280 by 720.
    const int w = o->has_logical ? o->logical_width : o->pixel_width / o->scale;
    const int h = o->has_logical ? o->logical_height : o->pixel_height / o->scale;
    x1 = std::min(x1, o->x);
    y1 = std::min(y1, o->y);
    x2 = std::max(x2, o->x + w);
    y2 = std::max(y2, o->y + h);
  }
  // With no listed outputs x1 stays INT_MAX and x2 INT_MIN, giving an empty box; outputs at (0,0)
  // 1920x1080 and (1920,0) 1280x720 give {0, 0, 3200, 1080}.
  if (x1 >= x2 || y1 >= y2) return {};
  return {x1, y1, x2 - x1, y2 - y1};
}

bool WlrConnection::complete() const {
  // The toplevel manager and xdg outputs are optional; the other five globals are required.
  return shm_ && seat_ && screencopy_ && pointer_manager_ && keyboard_manager_;
}

zwlr_foreign_toplevel_manager_v1* WlrConnection::bind_toplevel_manager() {
  // Each call binds a new manager object; nullptr when the compositor offers none or the
  // connection is dead.
  if (!toplevel_global_ || dead_) return nullptr;
  return static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(registry_, toplevel_global_, &zwlr_foreign_toplevel_manager_v1_interface, toplevel_version_));
}

}  // namespace vesk::linux_ui

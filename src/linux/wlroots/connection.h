#pragma once
// A Wayland connection of the wlroots route's own to the session's
// compositor: the globals the route uses, the outputs with their logical
// placement (xdg-output), and events read from the GLib main loop through a
// source on the connection's socket, so nothing ever waits on the compositor
// there. Only open() waits, for a bounded time, for the first answers.
//
// A compositor that goes away (killed, socket closed, protocol error) leaves
// the connection dead: every user sees dead(), callbacks registered with
// on_lost() run once, and the objects it held are never touched again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linux/glib_ptr.h"

struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_seat;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace vesk::linux_ui {

struct WlrOutput {
  std::uint32_t global = 0;  // the registry name: stable while the output lives
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  std::string name;  // "HEADLESS-1", "DP-2"
  // Placement in the compositor's layout (logical units) and the size of
  // its picture in pixels.
  int x = 0;
  int y = 0;
  int logical_width = 0;
  int logical_height = 0;
  int pixel_width = 0;
  int pixel_height = 0;
  int scale = 1;  // wl_output's whole-number scale, when xdg-output says nothing
  bool has_logical = false;
};

class WlrConnection : public std::enable_shared_from_this<WlrConnection> {
 public:
  // Connects to `display` (a name or path; empty: $WAYLAND_DISPLAY) and waits
  // at most `timeout_ms` for the globals and the outputs. Null when there is
  // no compositor there or it does not answer in time.
  static std::shared_ptr<WlrConnection> open(const std::string& display, int timeout_ms);
  ~WlrConnection();
  WlrConnection(const WlrConnection&) = delete;
  WlrConnection& operator=(const WlrConnection&) = delete;

  wl_display* display() const { return display_; }
  bool dead() const { return dead_; }
  // Sends what is queued; marks the connection dead when the socket is gone.
  void flush();
  // Runs `lost` once when the connection dies (on a later turn of the loop).
  void on_lost(std::function<void()> lost);

  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  zwlr_virtual_pointer_manager_v1* pointer_manager() const { return pointer_manager_; }
  zwp_virtual_keyboard_manager_v1* keyboard_manager() const { return keyboard_manager_; }
  // The foreign-toplevel list, bound afresh for its one reader (its events
  // start at once); null when the compositor does not offer it.
  zwlr_foreign_toplevel_manager_v1* bind_toplevel_manager();

  // The outputs that have told their placement, by registry name.
  std::vector<const WlrOutput*> outputs() const;
  const WlrOutput* output(std::uint32_t global) const;
  // The smallest rectangle holding every output: what absolute pointer
  // motion spans.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box layout_box() const;

  // Whether the compositor offers everything the route needs for screen and
  // input (screencopy, virtual pointer and keyboard, shared memory, a seat).
  bool complete() const;

  // The loop's source on the socket (connection.cpp).
  struct Source;

 private:
  WlrConnection(wl_display* display);
  struct Listeners;
  void bind_output(std::uint32_t global, std::uint32_t version);
  void add_xdg_output(WlrOutput& out);
  void mark_dead();
  bool wait_for_answers(int timeout_ms);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zxdg_output_manager_v1* xdg_outputs_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  std::uint32_t toplevel_global_ = 0;
  std::uint32_t toplevel_version_ = 0;
  std::map<std::uint32_t, std::unique_ptr<WlrOutput>> outputs_;
  bool dead_ = false;
  std::vector<std::function<void()>> lost_;
  AttachedSourcePtr source_;
};

}  // namespace vesk::linux_ui

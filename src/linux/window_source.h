#pragma once
// What a session's window list tells the shared apps adapter (SessionApps):
// the top-level windows of every app, front to back, the active one, a way to
// bring one to the front, and word when the active window may have changed.
// Each session route has its own: the X server's EWMH lists, AT-SPI, sway's
// tree. Everything is called on the main thread and must not wait on another
// program for long: a source that has to ask slow peers keeps a copy of what
// they said and answers from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/app_matcher.h"

namespace vesk::linux_ui {

struct SourceWindow {
  // The source's own name for the window (an X window id, a sway container
  // id, a number the AT-SPI source hands out); only given back to activate().
  std::uint64_t handle = 0;
  // What the window says about its program; the adapter finds the desktop
  // entry from it. `claims.pid` is the owning process, 0 when unknown.
  WindowClaims claims;
  std::string title;  // empty when the window has none; any bytes (made valid UTF-8 by the adapter)
  // A normal window or a dialog, the kind shown in task lists; menus,
  // tooltips, docks and the like are not.
  bool ordinary = true;
  // Mapped, not minimised, on the current workspace. A source that cannot
  // tell says true: a window is better listed (and a blocked app refused)
  // than missed.
  bool on_screen = true;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;

  // Every top-level window, frontmost first. A source without a stacking
  // order puts the active window first, then the others most recently active
  // first.
  virtual std::vector<SourceWindow> windows() = 0;
  // The window with keyboard focus, or none.
  virtual std::optional<SourceWindow> active() = 0;
  // Asks for `window` to be brought to the front with focus; false when it
  // is gone. The change shows later through `changed`.
  virtual bool activate(const SourceWindow& window) = 0;
  // `changed` runs on the main loop, on a later turn, whenever the active
  // window may have changed (a burst may come as one call; an extra call is
  // harmless). Set once, before the first listing.
  virtual void on_active_changed(std::function<void()> changed) = 0;
  // The process that shows the window at (x, y) of the desktop, in the
  // device pixels input is posted at, menus and popups included; 0 when no
  // window is there, it names no process, or the source cannot tell.
  virtual int window_owner_at(double x, double y) { return 0; }
};

}  // namespace vesk::linux_ui

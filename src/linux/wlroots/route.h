#pragma once
// The wlroots route (sway and other wlroots compositors): screen, input and
// the window source, all on one Wayland connection of their own to the
// session's compositor, plus sway's IPC where $SWAYSOCK names it.
//
//   auto route = linux_ui::open_wlroots_route(loop, {});     // $WAYLAND_DISPLAY, $SWAYSOCK
//   if (route) { screen = std::move(route->screen); input = std::move(route->input); ... }
#include <memory>
#include <string>

#include "base/loop.h"
#include "linux/route_adapters.h"
#include "linux/wlroots/input.h"
#include "linux/wlroots/screen.h"
#include "linux/wlroots/windows.h"

namespace vesk::linux_ui {

struct WlrRouteOptions {
  std::string wayland_display;  // empty: $WAYLAND_DISPLAY
  std::string sway_socket;      // empty: $SWAYSOCK (none set: the foreign-toplevel list)
  int timeout_ms = 2000;        // for the compositor's first answers, at start-up only
};

struct WlrRoute {
  std::unique_ptr<WlrScreen> screen;
  std::unique_ptr<WlrInput> input;
  // sway's window tree, else the foreign-toplevel list, else null. Shared:
  // the screen reads it for the cut-outs of blocked apps.
  std::shared_ptr<WlrWindowSource> windows;
  bool sway = false;  // the windows come from sway's IPC
};

// Whether the compositor offers what the route needs: screencopy, a virtual
// pointer and a virtual keyboard (with shared memory and a seat).
bool wlroots_route_available(const WlrRouteOptions& options = {});

// Opens the route; null when the compositor cannot be reached or lacks any
// of the protocols above. The loop must outlive what it returns.
std::unique_ptr<WlrRoute> open_wlroots_route(EventLoop& loop, const WlrRouteOptions& options = {});

// Computer use on the session's wlroots compositor: its screen and input,
// the running apps from the accessibility bus (sway's tree serves the
// cut-outs of blocked apps); the unavailable adapters when the compositor
// does not answer.
RouteAdapters make_wlroots_adapters(EventLoop& loop, const RouteHelpers& helpers);

}  // namespace vesk::linux_ui

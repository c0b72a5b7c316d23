#include "linux/wlroots/route.h"

#include <cstdlib>

#include "linux/atspi/window_source.h"
#include "linux/session_apps.h"
#include "linux/wlroots/connection.h"

namespace vesk::linux_ui {

bool wlroots_route_available(const WlrRouteOptions& options) {
  auto c = WlrConnection::open(options.wayland_display, options.timeout_ms);
  return c && c->complete();
}

std::unique_ptr<WlrRoute> open_wlroots_route(EventLoop& loop, const WlrRouteOptions& options) {
  std::shared_ptr<WlrConnection> c = WlrConnection::open(options.wayland_display, options.timeout_ms);
  if (!c || !c->complete()) return nullptr;
  auto route = std::make_unique<WlrRoute>();
  // Input first: the seat has no keyboard focus until a keyboard exists.
  route->input = std::make_unique<WlrInput>(c);
  std::string sway_socket = options.sway_socket;
  if (sway_socket.empty()) {
    const char* env = std::getenv("SWAYSOCK");
    if (env) sway_socket = env;
  }
  if (!sway_socket.empty()) {
    route->windows = make_sway_windows(sway_socket);
    route->sway = route->windows != nullptr;
  }
  if (!route->windows) route->windows = make_toplevel_windows(c);
  route->screen = std::make_unique<WlrScreen>(loop, c, route->windows);
  return route;
}

RouteAdapters make_wlroots_adapters(EventLoop& loop, const RouteHelpers& helpers) {
  auto opened = open_wlroots_route(loop);
  if (!opened) return make_unavailable_route(loop);
  RouteAdapters r;
  r.route = platform::DisplayRoute::wlroots;
  r.screen = std::move(opened->screen);
  r.input = std::move(opened->input);
  r.apps = std::make_unique<SessionApps>(std::make_unique<AtspiWindowSource>(helpers.atspi_windows));
  return r;
}

}  // namespace vesk::linux_ui

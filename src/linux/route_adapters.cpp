/*
 * Maps each display route to its factory. x11, gnome and wlroots each have their own factory, and
 * any other route, including none, gets the unavailable adapters.
 */
#include "linux/route_adapters.h"

#include "linux/gnome/route.h"
#include "linux/wlroots/route.h"
#include "linux/x11/route.h"

namespace vesk::linux_ui {

std::set<platform::DisplayRoute> offered_routes() {
  return {platform::DisplayRoute::x11, platform::DisplayRoute::gnome, platform::DisplayRoute::wlroots};
}

RouteAdapters make_route_adapters(platform::DisplayRoute route, EventLoop& loop, GDBusConnection* bus,
                                  const RouteHelpers& helpers) {
  switch (route) {
    case platform::DisplayRoute::x11: return make_x11_route(loop);
    case platform::DisplayRoute::gnome: return make_gnome_route(loop, bus, helpers);
    case platform::DisplayRoute::wlroots: return make_wlroots_adapters(loop, helpers);
    // Reached by any route not in offered_routes.
    default: return make_unavailable_route(loop);
  }
}

}  // namespace vesk::linux_ui

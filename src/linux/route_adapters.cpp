#include "linux/route_adapters.h"

#include "linux/gnome/route.h"
#include "linux/x11/route.h"

namespace vesk::linux_ui {

std::set<platform::DisplayRoute> offered_routes() {
  return {platform::DisplayRoute::x11, platform::DisplayRoute::gnome};
}

RouteAdapters make_route_adapters(platform::DisplayRoute route, EventLoop& loop, GDBusConnection* bus) {
  switch (route) {
    case platform::DisplayRoute::x11: return make_x11_route(loop);
    case platform::DisplayRoute::gnome: return make_gnome_route(loop, bus);
    default: return make_unavailable_route(loop);
  }
}

}  // namespace vesk::linux_ui

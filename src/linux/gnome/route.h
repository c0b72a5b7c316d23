#pragma once
// The GNOME route's computer-use adapters: one mutter remote-desktop session
// (with its screen casts) shared by the screen and the input.
#include "base/loop.h"
#include "linux/route_adapters.h"

namespace vesk::linux_ui {

RouteAdapters make_gnome_route(EventLoop& loop, GDBusConnection* bus, const RouteHelpers& helpers);

}  // namespace vesk::linux_ui

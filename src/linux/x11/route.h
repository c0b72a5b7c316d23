#pragma once
// The X11 session's computer-use adapters: XShm, XTest and EWMH.
#include "base/loop.h"
#include "linux/route_adapters.h"

namespace vesk::linux_ui {

RouteAdapters make_x11_route(EventLoop& loop);

}  // namespace vesk::linux_ui

#include "linux/x11/route.h"

#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "linux/x11/screen.h"

namespace vesk::linux_ui {

RouteAdapters make_x11_route(EventLoop& loop) {
  RouteAdapters r;
  r.route = DisplayRoute::x11;
  r.screen = std::make_unique<X11Screen>(loop);
  r.input = std::make_unique<X11Input>();
  r.apps = std::make_unique<X11Apps>();
  return r;
}

}  // namespace vesk::linux_ui

/*
 * Builds the adapters for a session whose screen and input are out of reach, with apps served only
 * from desktop entries.
 */
#include "linux/unavailable_route.h"

#include <unistd.h>

#include "linux/route_adapters.h"

namespace vesk::linux_ui {

void UnavailableScreen::capture(DisplayId, const std::set<std::string>&, CaptureDone done) {
  // Reports failure on a later loop turn, never inside the caller's own call.
  loop_.post([done = std::move(done)] { done(std::nullopt); });
}

int WindowlessApps::own_pid() const { return static_cast<int>(getpid()); }

RouteAdapters make_unavailable_route(EventLoop& loop) {
  RouteAdapters r;
  r.route = DisplayRoute::none;
  r.screen = std::make_unique<UnavailableScreen>(loop);
  r.input = std::make_unique<UnavailableInput>();
  r.apps = std::make_unique<WindowlessApps>(loop);
  return r;
}

}  // namespace vesk::linux_ui

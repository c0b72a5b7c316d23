#pragma once
// The screen, input and apps adapters of one desktop route, built together:
// main.cpp asks for the route the session probe chose and hands the three to
// computer use. Each route has a factory of its own (linux/x11/route.h,
// linux/gnome/route.h, ...); a route this build cannot run yet gets the
// unavailable adapters, which say so to the settings page and the assistant.
#include <filesystem>
#include <memory>
#include <set>

#include "base/loop.h"
#include "platform/apps.h"
#include "platform/display_route.h"
#include "platform/input.h"
#include "platform/screen.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vesk::linux_ui {

struct RouteAdapters {
  platform::DisplayRoute route = platform::DisplayRoute::none;
  std::unique_ptr<platform::Screen> screen;
  std::unique_ptr<platform::Input> input;
  std::unique_ptr<platform::Apps> apps;
};

// The routes this build has adapters for.
std::set<platform::DisplayRoute> offered_routes();

// Where a route finds the programs of the bundle it needs: the helper that
// reads the window list over AT-SPI on Wayland sessions.
struct RouteHelpers {
  std::filesystem::path atspi_windows;
};

// The adapters of `route` (the unavailable ones for a route not offered, or
// one whose compositor does not answer after all). `loop` and `bus` (the
// session bus; may be nullptr) must outlive them.
RouteAdapters make_route_adapters(platform::DisplayRoute route, EventLoop& loop, GDBusConnection* bus,
                                  const RouteHelpers& helpers);

// No screen, no input and no window list, for a session that offers none:
// opening apps, addresses and files still works.
RouteAdapters make_unavailable_route(EventLoop& loop);

}  // namespace vesk::linux_ui

// The route a session gets, from what its probe found: one table of sessions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/display_route.h"

namespace vesk::platform {
namespace {

using R = DisplayRoute;

// Every route except none, standing for a full build; smaller sets model routes left out of the
// build.
const std::set<R> kAll = {R::x11, R::gnome, R::wlroots, R::kde, R::portal};

// A Wayland GNOME session with Xwayland and both mutter interfaces; the half-GNOME case shows the
// gnome route needs both.
SessionFacts gnome() {
  SessionFacts f;
  f.wayland = true;
  f.x11 = true;  // Xwayland
  f.desktop = "GNOME";
  f.mutter_screen_cast = f.mutter_remote_desktop = true;
  return f;
}

// A wlroots session without Xwayland; the route needs screencopy and both virtual devices, and
// losing only the keyboard yields none.
SessionFacts sway() {
  SessionFacts f;
  f.wayland = true;
  f.desktop = "sway";
  f.wlr_screencopy = f.wlr_virtual_pointer = f.wlr_virtual_keyboard = true;
  return f;
}

// KDE with kwin present, which alone is enough for the kde route.
SessionFacts kde() {
  SessionFacts f;
  f.wayland = true;
  f.x11 = true;
  f.desktop = "KDE";
  f.kwin = true;
  return f;
}

// Portals of a given RemoteDesktop version that share monitors and take a
// keyboard and a pointer.
SessionFacts with_portal(SessionFacts f, unsigned remote_desktop_version) {
  // Only the RemoteDesktop version varies between callers: version 2 outranks the direct routes,
  // while version 1 serves only when nothing direct fits.
  f.portal_screen_cast_version = 4;
  f.portal_remote_desktop_version = remote_desktop_version;
  // The monitorless and pointerless cases each clear one bit of one of these masks, and either
  // change leaves no usable route.
  f.portal_source_types = 1 | 2;
  f.portal_device_types = 1 | 2;
  return f;
}

// One table row: facts from a probe, the routes the build offers, and the route that must be
// chosen.
struct Case {
  const char* name;
  SessionFacts facts;
  std::set<R> offered;
  R expected;
};

TEST(DisplayRouteTest, ChoosesFromWhatTheSessionOffers) {
  // Without the wayland flag the mutter facts do not pull the choice to gnome.
  SessionFacts x11_only;
  x11_only.x11 = true;
  x11_only.desktop = "GNOME";  // an X11 GNOME session stays on X11
  x11_only.mutter_screen_cast = x11_only.mutter_remote_desktop = true;

  SessionFacts nothing;
  // Xwayland alone inside a Wayland session yields none, not x11.
  SessionFacts wayland_bare;
  wayland_bare.wayland = true;
  wayland_bare.x11 = true;

  SessionFacts gnome_half = gnome();
  gnome_half.mutter_remote_desktop = false;
  SessionFacts sway_no_keyboard = sway();
  sway_no_keyboard.wlr_virtual_keyboard = false;

  // A sway nested in a GNOME session: mutter on the bus, wlroots on the socket.
  SessionFacts nested = sway();
  // Mutter and wlroots facts hold at once; the desktop name decides, and with no name mutter is
  // tried first.
  nested.mutter_screen_cast = nested.mutter_remote_desktop = true;
  SessionFacts nested_named_gnome = nested;
  // A colon-prefixed name with GNOME in it still selects gnome.
  nested_named_gnome.desktop = "ubuntu:GNOME";
  SessionFacts nested_unnamed = nested;
  nested_unnamed.desktop = "";

  // Built on the bare Wayland session so no direct route can take over once the portal is refused.
  SessionFacts portal_monitorless = with_portal(wayland_bare, 2);
  portal_monitorless.portal_source_types = 2;
  SessionFacts portal_pointerless = with_portal(wayland_bare, 2);
  portal_pointerless.portal_device_types = 1;

  // A route missing from the offered set is never chosen: the choice moves to the next fitting
  // route or ends at none.
  const Case cases[] = {
      {"x11 session", x11_only, kAll, R::x11},
      {"x11 session, x11 route not built", x11_only, {R::gnome}, R::none},
      {"nothing at all", nothing, kAll, R::none},
      {"wayland never falls back to Xwayland", wayland_bare, kAll, R::none},
      {"gnome", gnome(), kAll, R::gnome},
      {"gnome without remote desktop", gnome_half, kAll, R::none},
      {"gnome route not built", gnome(), {R::x11}, R::none},
      {"sway", sway(), kAll, R::wlroots},
      {"wlroots without a virtual keyboard", sway_no_keyboard, kAll, R::none},
      {"kde", kde(), kAll, R::kde},
      {"nested sway in gnome, named sway", nested, kAll, R::wlroots},
      {"nested sway in gnome, named gnome", nested_named_gnome, kAll, R::gnome},
      {"nested, no desktop named: mutter first", nested_unnamed, kAll, R::gnome},
      {"persisting portal wins over mutter", with_portal(gnome(), 2), kAll, R::portal},
      {"persisting portal wins over kwin", with_portal(kde(), 2), kAll, R::portal},
      {"persisting portal not built: mutter", with_portal(gnome(), 2), {R::gnome, R::x11}, R::gnome},
      {"old portal loses to mutter", with_portal(gnome(), 1), kAll, R::gnome},
      {"old portal when nothing direct", with_portal(wayland_bare, 1), kAll, R::portal},
      {"portal without monitors", portal_monitorless, kAll, R::none},
      {"portal without a pointer", portal_pointerless, kAll, R::none},
  };
  for (const Case& c : cases) {
    // Routes are compared by name so a failure prints readable routes, and the row name says which
    // case failed.
    EXPECT_EQ(route_name(choose_display_route(c.facts, c.offered)), route_name(c.expected)) << c.name;
  }
}

TEST(DisplayRouteTest, NamesEveryRoute) {
  // Each route has its own name, which the table above relies on to tell routes apart.
  EXPECT_EQ(route_name(R::x11), "x11");
  EXPECT_EQ(route_name(R::gnome), "gnome");
  EXPECT_EQ(route_name(R::wlroots), "wlroots");
  EXPECT_EQ(route_name(R::kde), "kde");
  EXPECT_EQ(route_name(R::portal), "portal");
  EXPECT_EQ(route_name(R::none), "none");
}

}  // namespace
}  // namespace vesk::platform

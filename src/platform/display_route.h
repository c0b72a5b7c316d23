#pragma once
// Which of the desktop's interfaces computer use (and later the shortcuts and
// the floating windows) goes through in this session. The session is probed
// once at start-up; the choice is made here from what was found, so that it
// can be read and tested as a table.
#include <set>
#include <string>
#include <string_view>

namespace vesk::platform {

enum class DisplayRoute {
  x11,      // an X server: XShm, XTest, EWMH
  gnome,    // mutter's own ScreenCast and RemoteDesktop on the session bus
  wlroots,  // the wlroots screencopy, virtual pointer and virtual keyboard
  kde,      // KWin
  portal,   // the desktop portals' ScreenCast and RemoteDesktop
  none,     // nothing this session offers lets the app see or control it
};

// "x11", "gnome", "wlroots", "kde", "portal", "none": the word the state maps
// and the settings page use.
std::string_view route_name(DisplayRoute route);

// What the session offers, as the probe found it.
struct SessionFacts {
  // WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland". Such a session
  // never goes through the X server for the screen, input or apps, even when
  // one answers: Xwayland sees only X clients.
  bool wayland = false;
  // An X server answers on $DISPLAY.
  bool x11 = false;
  // XDG_CURRENT_DESKTOP as it stands ("GNOME", "ubuntu:GNOME", "sway", "KDE").
  // Only breaks ties between routes that all qualify.
  std::string desktop;

  // Owners of these names on the session bus.
  bool mutter_screen_cast = false;     // org.gnome.Mutter.ScreenCast
  bool mutter_remote_desktop = false;  // org.gnome.Mutter.RemoteDesktop
  bool kwin = false;                   // org.kde.KWin

  // Globals of the compositor's Wayland registry.
  bool wlr_screencopy = false;          // zwlr_screencopy_manager_v1
  bool wlr_virtual_pointer = false;     // zwlr_virtual_pointer_manager_v1
  bool wlr_virtual_keyboard = false;    // zwp_virtual_keyboard_manager_v1

  // The desktop portals' interfaces: their "version" (0 when absent) and
  // what they say they can share.
  unsigned portal_screen_cast_version = 0;
  unsigned portal_remote_desktop_version = 0;
  unsigned portal_source_types = 0;  // AvailableSourceTypes: 1 monitor, 2 window, 4 virtual
  unsigned portal_device_types = 0;  // AvailableDeviceTypes: 1 keyboard, 2 pointer, 4 touchscreen
};

// Picks the route for `facts` among the routes this build can run
// (`offered`). On Wayland, in order: the portals when they can keep both the
// screen and the input approval (RemoteDesktop 2 or later, which has
// persist_mode), as the interface the desktops support for the long term;
// mutter's own interfaces; the wlroots protocols; KWin; the portals of any
// version; none. Where more than one of the direct routes qualifies (a
// compositor nested in another desktop), the one XDG_CURRENT_DESKTOP names
// wins. Outside Wayland: the X server, or none.
DisplayRoute choose_display_route(const SessionFacts& facts, const std::set<DisplayRoute>& offered);

}  // namespace vesk::platform

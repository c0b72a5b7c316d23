/*
 * Turns the probed session facts into one display route that this build can run. Outside Wayland
 * only the X server counts. On Wayland a portal that keeps its approval comes first, then the
 * direct routes whose interfaces all answer, with XDG_CURRENT_DESKTOP breaking ties, and a portal
 * of any version last. The helpers check the portals' versions and bit masks and split the desktop
 * list without regard to case.
 */
#include "platform/display_route.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace vesk::platform {
namespace {

// Bits of the portals' AvailableSourceTypes and AvailableDeviceTypes masks, as SessionFacts lists
// them.
constexpr unsigned kMonitorSource = 1;
constexpr unsigned kKeyboard = 1;
constexpr unsigned kPointer = 2;

bool portal_usable(const SessionFacts& f) {
  // Both the keyboard and the pointer bit must be set; a portal that offers only one of them
  // cannot carry the input actions.
  return f.portal_screen_cast_version >= 1 && f.portal_remote_desktop_version >= 1 &&
         (f.portal_source_types & kMonitorSource) != 0 && (f.portal_device_types & (kKeyboard | kPointer)) ==
                                                               (kKeyboard | kPointer);
}

// RemoteDesktop 2 added persist_mode, so one approval covers later sessions.
bool portal_persists(const SessionFacts& f) { return portal_usable(f) && f.portal_remote_desktop_version >= 2; }

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char comes first because std::tolower on a negative char value is
  // undefined.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The direct route XDG_CURRENT_DESKTOP names, if any. It is a list of names
// joined by ':'; any of them counts.
std::optional<DisplayRoute> named_route(std::string_view desktop) {
  std::size_t start = 0;
  // With `<=`, an empty string or a trailing ':' yields one empty name, which matches nothing;
  // after the last name, start becomes size()+1 and the loop ends. Example: for "ubuntu:GNOME",
  // "ubuntu" fails and "gnome" returns gnome.
  while (start <= desktop.size()) {
    const std::size_t end = std::min(desktop.find(':', start), desktop.size());
    const std::string name = lower(desktop.substr(start, end - start));
    if (name == "gnome" || name == "gnome-classic" || name == "gnome-flashback") return DisplayRoute::gnome;
    if (name == "kde") return DisplayRoute::kde;
    static constexpr std::array<std::string_view, 6> wlroots = {"sway", "wlroots", "hyprland", "river", "wayfire",
                                                                "labwc"};
    if (std::ranges::find(wlroots, name) != wlroots.end()) return DisplayRoute::wlroots;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string_view route_name(DisplayRoute route) {
  switch (route) {
    case DisplayRoute::x11: return "x11";
    case DisplayRoute::gnome: return "gnome";
    case DisplayRoute::wlroots: return "wlroots";
    case DisplayRoute::kde: return "kde";
    case DisplayRoute::portal: return "portal";
    case DisplayRoute::none: return "none";
  }
  // Reached only when `route` holds a value outside the enumerators.
  return "none";
}

DisplayRoute choose_display_route(const SessionFacts& f, const std::set<DisplayRoute>& offered) {
  const auto can = [&offered](DisplayRoute r) { return offered.contains(r); };
  if (!f.wayland) return f.x11 && can(DisplayRoute::x11) ? DisplayRoute::x11 : DisplayRoute::none;

  if (portal_persists(f) && can(DisplayRoute::portal)) return DisplayRoute::portal;

  std::vector<DisplayRoute> direct;
  if (f.mutter_screen_cast && f.mutter_remote_desktop && can(DisplayRoute::gnome)) direct.push_back(DisplayRoute::gnome);
  if (f.wlr_screencopy && f.wlr_virtual_pointer && f.wlr_virtual_keyboard && can(DisplayRoute::wlroots))
    direct.push_back(DisplayRoute::wlroots);
  if (f.kwin && can(DisplayRoute::kde)) direct.push_back(DisplayRoute::kde);
  // The name is consulted only on a tie. A named route that is not in `direct` is ignored, leaving
  // the push order gnome, wlroots, kde.
  if (direct.size() > 1) {
    if (const auto named = named_route(f.desktop); named && std::ranges::find(direct, *named) != direct.end())
      return *named;
  }
  if (!direct.empty()) return direct.front();

  // A portal without persist_mode is ranked below every direct route, since its approval does not
  // carry over to later sessions.
  if (portal_usable(f) && can(DisplayRoute::portal)) return DisplayRoute::portal;
  return DisplayRoute::none;
}

}  // namespace vesk::platform

#pragma once
// Finds out at start-up what the session offers for seeing the screen and
// sending input: the environment, the session bus's names, the portals'
// versions and the compositor's Wayland globals. Every question has a short
// limit, so a desktop service that does not answer costs at most a moment
// of start-up and reads as absent.
#include "platform/display_route.h"

typedef struct _GDBusConnection GDBusConnection;

namespace vesk::linux_ui {

// `bus` is the session bus; nullptr reads every bus fact as absent.
platform::SessionFacts probe_session(GDBusConnection* bus);

// Just the environment: whether this is a Wayland session (WAYLAND_DISPLAY
// set, or XDG_SESSION_TYPE=wayland).
bool wayland_session();

}  // namespace vesk::linux_ui

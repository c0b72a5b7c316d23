#pragma once
// What an X window says about its program (_GTK_APPLICATION_ID, WM_CLASS,
// _NET_WM_PID), for the matcher that finds its installed app.
#include "linux/app_matcher.h"

typedef struct _XDisplay Display;
typedef unsigned long Window;  // Xlib's XID

namespace vesk::linux_ui {

// The window the program itself created inside a top-level window of the
// root: `toplevel` when it carries WM_STATE, else the first descendant that
// does (a window manager's frame holds the client a few levels down); 0 when
// there is none.
//
// Like read_window_claims, it lets X errors (a window that has just gone)
// reach the display's error handling: call both under an error trap, or on a
// connection whose errors are ignored.
Window client_window(Display* display, Window toplevel);

// What the window says about its program; missing properties stay empty.
WindowClaims read_window_claims(Display* display, Window window);

}  // namespace vesk::linux_ui

#pragma once
// The atoms of a window's _NET_WM_STATE, by name, as the window manager set
// them: how the tests see "above", "sticky" and "skip task bar".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <set>
#include <string>

#include "linux/x11/ptr.h"

namespace vesk::linux_ui {

inline std::set<std::string> wm_state(Display* d, ::Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  std::set<std::string> names;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &raw) != Success)
    return names;
  XPtr<unsigned char> data(raw);
  auto* atoms = reinterpret_cast<Atom*>(raw);
  for (unsigned long i = 0; i < count; ++i) {
    XPtr<char> name(XGetAtomName(d, atoms[i]));
    if (name) names.insert(name.get());
  }
  return names;
}

// On every workspace: the sticky state, or (openbox) the desktop "all".
inline bool on_every_workspace(Display* d, ::Window w) {
  if (wm_state(d, w).contains("_NET_WM_STATE_STICKY")) return true;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                     &after, &raw);
  XPtr<unsigned char> data(raw);
  // Xlib hands 32-bit values over in longs.
  return count == 1 && (*reinterpret_cast<unsigned long*>(raw) & 0xFFFFFFFFul) == 0xFFFFFFFFul;
}

}  // namespace vesk::linux_ui

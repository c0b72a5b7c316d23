/*
 * Answers XState's queries over a separate Xlib connection on DISPLAY. The tests thus read the
 * server's own view of held keys, held buttons and the keyboard mapping, apart from the input code
 * under test.
 */
#include "x_state.h"

#include <X11/Xlib.h>

namespace vesk::input_test {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

XState::XState() : display_(XOpenDisplay(nullptr)) {}

XState::~XState() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::vector<unsigned long> XState::keyboard_mapping() const {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(dpy(display_), &min, &max);
  // Covers max - min + 1 key codes with `per` keysyms each, so the vector holds (max - min + 1) *
  // per entries.
  KeySym* syms = XGetKeyboardMapping(dpy(display_), static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<unsigned long> out(syms, syms + (max - min + 1) * per);
  XFree(syms);
  return out;
}

std::vector<int> XState::keys_down() const {
  char keys[32];
  XQueryKeymap(dpy(display_), keys);
  std::vector<int> down;
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
  return down;
}

bool XState::buttons_down() const {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned int mask = 0;
  XQueryPointer(dpy(display_), DefaultRootWindow(dpy(display_)), &root, &child, &rx, &ry, &wx, &wy, &mask);
  // Only the left and right buttons count; other buttons held down go unreported.
  return (mask & (Button1Mask | Button3Mask)) != 0;
}

}  // namespace vesk::input_test

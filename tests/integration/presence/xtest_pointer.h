#pragma once
// The real pointer moved and pressed through XTest on a connection of the
// test's own, as a person's hand would.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>

#include "support/turn_until.h"

namespace vesk::testing {

inline void pointer_to(Display* display, double x, double y) {
  XTestFakeMotionEvent(display, -1, int(x), int(y), CurrentTime);
  XFlush(display);
}

inline void button_1(Display* display, bool down) {
  XTestFakeButtonEvent(display, 1, down, CurrentTime);
  XFlush(display);
}

// Presses at (fx, fy), carries the drag to (tx, ty) in small steps, lets the
// target see it hover there, runs `over`, and lets go.
inline void drag_by_hand(Display* display, double fx, double fy, double tx, double ty,
                         const std::function<void()>& over = {}) {
  pointer_to(display, fx, fy);
  pump(100);
  button_1(display, true);
  pump(100);
  for (int i = 1; i <= 20; ++i) {
    pointer_to(display, fx + (tx - fx) * i / 20, fy + (ty - fy) * i / 20);
    pump(30);
  }
  pointer_to(display, tx + 1, ty);
  pump(400);
  if (over) over();
  button_1(display, false);
}

}  // namespace vesk::testing

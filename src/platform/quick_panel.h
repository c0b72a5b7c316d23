#pragma once
// The quick chat panel's window: borderless, above other windows, on every
// workspace, out of the task bar and pager. Coordinates are points with the
// origin at the top left of the desktop.
#include <optional>

#include "platform/window.h"

namespace vesk::platform {

enum class Curve { Settle, EaseIn, EaseOut };

struct Motion {
  double seconds = 0;
  Curve curve = Curve::Settle;
};

class QuickPanel {
 public:
  virtual ~QuickPanel() = default;

  // The window the panel's web view goes into.
  virtual Window& window() = 0;
  virtual bool visible() const = 0;
  virtual double opacity() const = 0;
  virtual Rect frame() const = 0;
  // The usable area of the screen under the pointer, else of the primary
  // screen; nullopt when there is no screen.
  virtual std::optional<Rect> pointer_screen_area() const = 0;
  // The desktop asks for reduced motion.
  virtual bool reduce_motion() const = 0;

  // Shows the panel at `start`, fully transparent, focused and in front, then
  // animates it to `target` and full opacity.
  virtual void show(const Rect& start, const Rect& target, Motion motion) = 0;
  // Fades to transparent, then hides, unless a show began meanwhile.
  virtual void fade_out(Motion motion) = 0;
  // To `target`, animated when `motion` is given.
  virtual void set_frame(const Rect& target, std::optional<Motion> motion) = 0;
};

}  // namespace vesk::platform

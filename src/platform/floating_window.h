#pragma once
// The floating button's window: a small borderless window above the others,
// on every workspace, out of the task bar and pager, that never takes the
// focus. It draws the pill it is given and reports the pointer and file
// drags; everything the button decides is the logic's. Coordinates are
// points with the origin at the top left of the desktop.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/quick_panel.h"
#include "platform/window.h"

namespace vesk::platform {

// The two text styles of the pill: the name (15 points, semibold) and the
// state line (11 points, regular).
enum class FloatingText { Title, Detail };

// What the pill shows. The window is `width` × 66; texts that do not fit are
// cut at the end with an ellipsis.
struct FloatingLook {
  double width = 0;
  std::string title;
  // Empty: the title sits alone in the middle of the pill.
  std::string detail;
  // The launcher badge text ("3", "9+"); empty: no badge.
  std::string badge;
};

// Press, hover and drop feedback on the pill.
struct PillFeedback {
  enum class Kind { Scale, Opacity };
  Kind kind = Kind::Scale;
  double target = 1;
  // Scale follows presence::floating_spring(); opacity changes linearly.
  double seconds = 0;
};

struct FloatingEvents {
  // Pointer positions on the desktop.
  std::function<void(double x, double y)> press;
  std::function<void(double x, double y)> motion;
  std::function<void()> release;
  std::function<void()> enter;
  std::function<void()> leave;
  // Files dragged over the window (local paths, in order; items that are not
  // local files are left out). Answers whether the drag is accepted.
  std::function<bool(const std::vector<std::string>& paths)> drag_enter;
  std::function<void()> drag_leave;
  // Answers whether the drop was taken.
  std::function<bool(const std::vector<std::string>& paths)> drop;
  // An accessibility press.
  std::function<void()> activate;
};

class FloatingWindow {
 public:
  virtual ~FloatingWindow() = default;

  virtual void set_events(FloatingEvents events) = 0;
  // The width of `text` in the given style, in points.
  virtual double text_width(const std::string& text, FloatingText style) const = 0;
  // The usable area of the screen the window is on (nullopt when it is on
  // none), and of the primary screen (nullopt when there is no screen).
  virtual std::optional<Rect> screen_area() const = 0;
  virtual std::optional<Rect> primary_area() const = 0;

  virtual Rect frame() const = 0;
  virtual void move_to(double x, double y) = 0;
  // Resizes to the look's width and redraws.
  virtual void set_look(const FloatingLook& look) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // The accessible button's label and value (empty: none).
  virtual void set_accessible(const std::string& label, const std::string& value) = 0;
  virtual void feedback(const PillFeedback& feedback) = 0;
  virtual bool reduce_motion() const = 0;

  virtual bool visible() const = 0;
  // A fade-out under way that will hide the window.
  virtual bool fading_out() const = 0;
  // Shows the window, fully transparent at first unless already showing,
  // in front of every window without taking the focus, then fades it in.
  virtual void fade_in(Motion motion) = 0;
  // Fades out, then hides unless a fade-in began meanwhile.
  virtual void fade_out(Motion motion) = 0;
};

}  // namespace vesk::platform

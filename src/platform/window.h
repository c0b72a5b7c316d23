#pragma once
// A top-level window as the shell uses it.
#include <functional>
#include <string>

namespace vesk::platform {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct WindowEvents {
  // Asked when the person (or the shell) closes the window; false keeps it.
  std::function<bool()> should_close;
  std::function<void()> will_close;
  std::function<void()> did_minimize;
  std::function<void()> did_deminimize;
  std::function<void()> did_become_key;
  std::function<void()> did_resign_key;
};

// A message shown inside a window, above its content, until it is hidden or
// the person dismisses it; `action` names an optional button.
struct Notice {
  std::string text;
  std::string action;
  std::function<void()> on_action;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void set_events(WindowEvents events) = 0;
  virtual void set_title(const std::string& title) = 0;
  // Front, key, and the application activated.
  virtual void present() = 0;
  virtual bool visible() const = 0;
  virtual bool minimized() const = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void zoom() = 0;
  virtual bool resizable() const = 0;
  virtual Rect frame() const = 0;
  virtual void move_to(double x, double y) = 0;
  // The usable area of the screen the window is on.
  virtual Rect work_area() const = 0;
  // Closes as the close button does: should_close decides; closing hides.
  virtual void close() = 0;
  // A modal dialog of this window is showing.
  virtual bool sheet_attached() const = 0;
  // Replaces any notice shown before.
  virtual void show_notice(const Notice&) {}
  virtual void hide_notice() {}
};

}  // namespace vesk::platform

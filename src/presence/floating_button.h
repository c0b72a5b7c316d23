#pragma once
// The floating button: while the workspace window is closed or minimised, a
// small pill with the companion's portrait, name and state stays on screen.
// A click brings the workspace back, a drag moves the pill (and the place is
// kept under "VeskFloatingButton"), files dropped on it go to the chat.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/host.h"
#include "platform/floating_window.h"
#include "presence/quick_chat.h"

namespace vesk::presence {

inline constexpr double kFloatingHeight = 66;
inline constexpr const char* kFloatingAutosave = "VeskFloatingButton";

using FloatingWindowFactory = std::function<std::unique_ptr<platform::FloatingWindow>()>;

struct FloatingButtonParts {
  FloatingWindowFactory make_window;
  // Brings the workspace window forward.
  std::function<void()> open;
  // Files dropped on the button (local paths of files, never folders).
  std::function<void(std::vector<std::string> paths)> drop;
};

class FloatingButton final : public CompanionView {
 public:
  FloatingButton(bridge::Host& host, FloatingButtonParts parts);
  ~FloatingButton() override;

  // Shows or hides the button: it shows while the switch is on and the
  // workspace window exists and is hidden or minimised.
  void update();
  void show_companion(const std::string& name, const std::string& state) override;
  void set_badge(const std::string& text);
  void set_tooltip(const std::string& text);

  // The window, once the button was first shown.
  platform::FloatingWindow* window() const { return window_.get(); }
  const std::string& name() const { return name_; }
  const std::string& state() const { return state_; }
  // The width W for a name and state text; the height is always 66.
  double width_for(const std::string& name, const std::string& state) const;

 private:
  bool should_show() const;
  void make_window();
  void layout();
  void keep_on_screen();
  void save_frame();
  void settle(double scale);
  std::vector<std::string> files_only(const std::vector<std::string>& paths) const;

  void on_press(double x, double y);
  void on_motion(double x, double y);
  void on_release();
  void on_enter();
  void on_leave();
  bool on_drag_enter(const std::vector<std::string>& paths);
  void on_drag_leave();
  bool on_drop(const std::vector<std::string>& paths);

  bridge::Host& host_;
  FloatingButtonParts parts_;
  std::unique_ptr<platform::FloatingWindow> window_;
  std::string name_ = "Vesk";
  std::string state_;
  std::string badge_;
  std::string tooltip_;
  struct Point {
    double x = 0, y = 0;
  };
  std::optional<Point> press_origin_;
  Point window_origin_;
  bool dragging_ = false;
  bool hovering_ = false;
  bool dropping_ = false;
  double width_ = 0;
};

// The shown name: trimmed of white space and line breaks, its first 24
// characters, "Vesk" when nothing is left.
std::string floating_name(std::string_view name);

// The pill's spring (damping 16, stiffness 320, unit mass, from rest):
// progress towards the target after `seconds`, overshooting a little before
// it settles.
double floating_spring(double seconds);
// How long the spring takes to come to rest.
double floating_spring_duration();

}  // namespace vesk::presence

#pragma once
// The quick chat panel as the window messages and the reset drive it.
#include <string>
#include <string_view>

namespace vesk::presence {

class QuickChat {
 public:
  virtual ~QuickChat() = default;
  // To `height` points (already clamped); nothing when the panel does not
  // exist or already has about that height.
  virtual void resize(double height) = 0;
  virtual void hide() = 0;
  // The page reported that it is ready: a quick dictation waiting for it is
  // handed over now.
  virtual void page_ready() = 0;
  // The quick chat shortcut and the menu entry: hides a showing panel,
  // shows it otherwise.
  virtual void toggle() = 0;
  // A dictation shortcut: "start", "stop" or "toggle".
  virtual void dictate(std::string_view action) = 0;
};

// Where the floating button shows the companion.
class CompanionView {
 public:
  virtual ~CompanionView() = default;
  virtual void show_companion(const std::string& name, const std::string& state) = 0;
};

}  // namespace vesk::presence

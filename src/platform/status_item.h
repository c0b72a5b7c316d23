#pragma once
// The app's item in the desktop's tray (the menu bar item), with its menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vesk::platform {

struct StatusMenu {
  // Titles already localized, in menu order; a separator goes before Quit.
  std::string show_title, quick_title, quit_title;
  std::function<void()> show, quick, quit;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // The quick chat entry's key equivalent: one character (empty for none)
  // and the classic hot-key modifier bits.
  virtual void set_quick_accelerator(const std::string& key, std::uint32_t modifiers) = 0;
  // The exact badge text shown beside the item, empty for none.
  virtual void set_badge(const std::string& text) = 0;
};

// Puts a new item in the tray; the item leaves it when destroyed.
using StatusItemFactory = std::function<std::unique_ptr<StatusItem>(StatusMenu menu)>;

}  // namespace vesk::platform

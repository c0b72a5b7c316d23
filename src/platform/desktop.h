#pragma once
// Desktop services the shell needs outside its own windows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace vesk::platform {

struct AlertSpec {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;  // first is the default
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual void open_uri(const std::string& uri) = 0;
  virtual void copy_png(const std::string& png) = 0;
  // The computer's display name, empty when it has none.
  virtual std::string host_name() const = 0;
  // "Linux 6.1.0" style: the kernel's major, minor and patch numbers.
  virtual std::string system_version() const = 0;
  virtual std::vector<std::string> preferred_languages() const = 0;
  // "Minimize", "None", or anything else (zoom).
  virtual std::string double_click_action() const = 0;
  virtual std::optional<std::string> mime_type_for_extension(std::string_view extension) const = 0;
  virtual void activate_app() = 0;
  virtual void quit() = 0;

  // Modal to `window`; `done` gets the index of the button that ended it.
  virtual void alert(Window& window, const AlertSpec& content, std::function<void(int)> done) = 0;
  // nullopt when cancelled.
  virtual void choose_files(Window& window, bool multiple,
                            std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void about(const std::string& version) = 0;
};

}  // namespace vesk::platform

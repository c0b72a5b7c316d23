#pragma once
// The native dialog that asks where to save a file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/window.h"

namespace vesk::platform {

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Modal to `window`, proposing `suggested_name`; `done` gets the chosen
  // path, or nullopt when the person cancelled.
  virtual void ask(Window& window, const std::string& suggested_name,
                   std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

}  // namespace vesk::platform

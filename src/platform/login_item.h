#pragma once
// Starting the app when the person logs in.
#include <expected>
#include <string>

namespace vesk::platform {

enum class LoginItemStatus { NotRegistered, Enabled, RequiresApproval, Unavailable };

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Read afresh on every call: the desktop may change it behind our back.
  virtual LoginItemStatus status() const = 0;
  // Registers (true) or unregisters (false); the error is the system's text.
  virtual std::expected<void, std::string> set_enabled(bool enabled) = 0;
  // Shows the person where login items are managed.
  virtual void open_settings() = 0;
};

}  // namespace vesk::platform

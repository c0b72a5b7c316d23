#pragma once
// Keeping the display awake while the assistant works: the session's idle
// inhibitor, taken and given back by id.
#include <cstdint>
#include <optional>
#include <string>

namespace vesk::platform {

// Never 0, so that 0 can stand for "no hold" where a plain number is kept.
using InhibitId = std::uint32_t;

class Power {
 public:
  virtual ~Power() = default;

  // Stops the session from going idle (blanking, locking) until release().
  // `reason` is shown to the person where the desktop lists inhibitors.
  // nullopt when the session offers no way to do it or refused.
  virtual std::optional<InhibitId> inhibit(const std::string& reason) = 0;
  virtual void release(InhibitId id) = 0;
};

}  // namespace vesk::platform

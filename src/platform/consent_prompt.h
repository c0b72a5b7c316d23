#pragma once
// Linux has no system prompt for calendars, location, the microphone or
// speech recognition: the app asks the person itself, in a dialog of its own.
#include <functional>

namespace vesk::platform {

// What the app asks to read.
enum class ConsentKind { events, reminders, location, microphone, speech };

class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;

  // Asks whether the app may read `kind`. `done` runs once, on the main
  // thread and after this call returns, with true for yes, false for no
  // (closing the dialog counts as no).
  virtual void ask(ConsentKind kind, std::function<void(bool allowed)> done) = 0;
};

}  // namespace vesk::platform

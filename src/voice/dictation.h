#pragma once
// The dictation engine as the "veskDictation" handler drives it: permissions,
// input devices, and one recording at a time whose transcripts and end are
// reported on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::voice {

struct InputDevice {
  std::string uid;  // persistent id
  std::string name;
};

class Dictation {
 public:
  using OnText = std::function<void(const std::string& text, bool final)>;
  // Without a message when the recording ended normally or was cancelled.
  using OnEnd = std::function<void(const std::optional<std::string>& message)>;

  virtual ~Dictation() = default;

  // "allowed", "denied" or "not-asked".
  virtual std::string microphone_state() const = 0;
  virtual std::string speech_state() const = 0;
  virtual bool on_device_supported(const std::string& language) const = 0;
  // Asks for the microphone and then speech recognition; `done` runs on the
  // main thread once both answers are known.
  virtual void request_access(std::function<void()> done) = 0;
  virtual std::vector<InputDevice> input_devices() const = 0;

  virtual bool running() const = 0;
  virtual void set_callbacks(OnText on_text, OnEnd on_end) = 0;
  // Ends a running recording first (its end is reported at once). Returns
  // the message key when the recording cannot start.
  virtual std::optional<std::string> start(const std::string& language, const std::string& device) = 0;
  virtual void stop(bool cancel) = 0;
};

}  // namespace vesk::voice

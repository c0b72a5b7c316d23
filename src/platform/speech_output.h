#pragma once
// The desktop's speech synthesizer as the voice layer needs it: speak one
// plain-text utterance with a voice chosen by language, stop at once, and
// report how each utterance ended.
#include <cstdint>
#include <functional>
#include <string>

namespace vesk::platform {

using UtteranceId = std::uint64_t;

class SpeechOutput {
 public:
  // Called once for every utterance that ends: finished is true when it was
  // spoken to the end, false when it was stopped or cancelled. May be called
  // on any thread.
  using Report = std::function<void(UtteranceId utterance, bool finished)>;

  virtual ~SpeechOutput() = default;

  // Set once, before the first speak().
  virtual void set_report(Report report) = 0;
  // Speaks `text` as plain text (never markup) with the voice for the BCP 47
  // `language`; a language without a voice speaks with the "en-US" one, and
  // without that, with the default voice. Returns at once.
  virtual void speak(UtteranceId utterance, const std::string& text, const std::string& language) = 0;
  // Stops whatever is being spoken now, not at a word boundary. Returns at once.
  virtual void stop() = 0;
};

}  // namespace vesk::platform

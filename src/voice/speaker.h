#pragma once
// Speaks one utterance at a time, each tagged with the page's id, and tells
// its owner once per utterance how it ended.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/loop.h"
#include "platform/speech_output.h"

namespace vesk::voice {

class Speaker {
 public:
  using OnEnd = std::function<void(const std::string& id, bool finished)>;

  Speaker(EventLoop& loop, std::shared_ptr<platform::SpeechOutput> output);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Stops the current utterance (its end is reported now), then speaks `text`.
  void speak(const std::string& text, const std::string& language, const std::string& id);
  // Stops the current utterance at once and reports its end; nothing when idle.
  void stop();
  bool speaking() const { return current_.has_value(); }
  void set_on_end(OnEnd on_end) { on_end_ = std::move(on_end); }

 private:
  struct Current {
    platform::UtteranceId utterance;
    std::string id;
  };
  // On the main thread: ends `current_` if it is still `utterance`. Reports
  // of older utterances find another one (or none) and are dropped.
  void reported(platform::UtteranceId utterance, bool finished);
  void end(bool finished);

  EventLoop& loop_;
  std::shared_ptr<platform::SpeechOutput> output_;
  std::optional<Current> current_;
  platform::UtteranceId next_utterance_ = 1;
  OnEnd on_end_;
  // Reports from the synthesizer's thread reach this object only while it lives.
  std::shared_ptr<Speaker*> self_;
};

}  // namespace vesk::voice

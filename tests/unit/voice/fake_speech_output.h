#pragma once
// A synthesizer that records what it was asked and reports ends when the
// test says so.
#include <string>
#include <vector>

#include "platform/speech_output.h"

namespace vesk::testing {

class FakeSpeechOutput : public platform::SpeechOutput {
 public:
  struct Spoken {
    platform::UtteranceId utterance;
    std::string text;
    std::string language;
  };
  void set_report(Report report) override { report_ = std::move(report); }
  void speak(platform::UtteranceId utterance, const std::string& text, const std::string& language) override {
    spoken.push_back({utterance, text, language});
  }
  void stop() override { ++stops; }

  // As the synthesizer's own thread would: the speaker hops to the loop.
  void report(platform::UtteranceId utterance, bool finished) { report_(utterance, finished); }

  std::vector<Spoken> spoken;
  int stops = 0;

 private:
  Report report_;
};

}  // namespace vesk::testing
